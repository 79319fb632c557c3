#pragma once
// Control-flow guard as the loader reads it from an image: the guard fields
// of its load configuration and its guard function table.
#include <windows.h>

#include <cstdint>

namespace trellan::guard {

// IMAGE_LOAD_CONFIG_DIRECTORY64 from its guard fields on (at byte 112),
// declared here because mingw-w64 10's winnt.h stops before them.
struct LoadConfigGuardFields {
    std::uint64_t checkFunctionPointer;     // GuardCFCheckFunctionPointer
    std::uint64_t dispatchFunctionPointer;  // GuardCFDispatchFunctionPointer
    std::uint64_t functionTable;            // GuardCFFunctionTable
    std::uint64_t functionCount;            // GuardCFFunctionCount
    std::uint32_t flags;                    // GuardFlags
};
constexpr std::uint32_t kGuardFieldsOffset = 112;
// GuardFlags: bits 28 to 31 count the bytes that follow each 4-byte RVA of
// the function table.
constexpr std::uint32_t kFunctionTableStrideShift = 28;

// The guard fields of a loaded module's load configuration, or null when
// the module has no load configuration that reaches them.
[[nodiscard]] const LoadConfigGuardFields* GuardFieldsOf(HMODULE module) noexcept;

// Whether address lies inside the loaded module's image.
[[nodiscard]] bool IsInImage(HMODULE module, std::uintptr_t address) noexcept;

// Whether address is an entry of the module's guard function table: a
// function that an indirect call may reach.
[[nodiscard]] bool IsValidCallTarget(HMODULE module, std::uintptr_t address) noexcept;

}  // namespace trellan::guard
