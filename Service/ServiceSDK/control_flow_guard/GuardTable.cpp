/*
 * Answers from a loaded module's own headers whether an address is a listed call target. The load
 * configuration leads to the guard function table, which is then searched by RVA. Nothing is
 * cached or changed, so each query walks the headers again.
 */
#include "Service/ServiceSDK/control_flow_guard/GuardTable.h"

namespace trellan::guard {
namespace {

const IMAGE_NT_HEADERS64& HeadersOf(HMODULE module) noexcept {
    const auto base = reinterpret_cast<const std::uint8_t*>(module);
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos.e_lfanew);
}

}  // namespace

const LoadConfigGuardFields* GuardFieldsOf(HMODULE module) noexcept {
    const auto& directory = HeadersOf(module).OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    const auto config = reinterpret_cast<const std::uint8_t*>(module) + directory.VirtualAddress;
    const auto size = *reinterpret_cast<const std::uint32_t*>(config);
    // The structure starts with its own size; a shorter one ends before the guard fields, so
    // reading them would overrun it.
    if (size < kGuardFieldsOffset + sizeof(LoadConfigGuardFields)) {
        return nullptr;
    }
    return reinterpret_cast<const LoadConfigGuardFields*>(config + kGuardFieldsOffset);
}

bool IsInImage(HMODULE module, std::uintptr_t address) noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    // An address below the base wraps to a huge unsigned value, so one comparison rejects both
    // sides.
    return address - base < HeadersOf(module).OptionalHeader.SizeOfImage;
}

bool IsValidCallTarget(HMODULE module, std::uintptr_t address) noexcept {
    const LoadConfigGuardFields* guard = GuardFieldsOf(module);
    if (guard == nullptr || guard->functionTable == 0 || !IsInImage(module, address)) {
        return false;
    }
    // The image check above keeps the offset below SizeOfImage, so 32 bits hold it.
    const auto rva = static_cast<std::uint32_t>(address - reinterpret_cast<std::uintptr_t>(module));
    // Each entry is a 4-byte RVA plus the extra bytes counted in the flags: a count of 1 makes
    // entries 5 bytes apart.
    const std::size_t stride = 4 + (guard->flags >> kFunctionTableStrideShift);
    const auto table = reinterpret_cast<const std::uint8_t*>(guard->functionTable);
    // The table is sorted by RVA, as the loader requires.
    std::size_t low = 0;
    // The search range excludes high, so an empty table skips the loop and refuses the target.
    std::size_t high = guard->functionCount;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const auto entry = *reinterpret_cast<const std::uint32_t*>(table + middle * stride);
        if (entry == rva) {
            return true;
        }
        if (entry < rva) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

}  // namespace trellan::guard
