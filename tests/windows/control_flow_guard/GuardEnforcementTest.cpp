// The test build's control-flow guard check, which stands in for Windows'
// under Wine: it lets through every target in the guard table and every
// target outside the image, and ends the process on any other. This program
// is itself a test build (its own indirect calls are checked); it also loads
// the test build of the plug-in from beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "ModuleFolder.h"
#include "PluginAbi.h"
#include "RowName.h"
#include "Service/ServiceSDK/control_flow_guard/GuardTable.h"

namespace {

using CheckFn = void (*)(std::uintptr_t target);

constexpr char kRefused[] = "control-flow guard: indirect call to .* refused: not in the image's guard function table";
const auto kFailFast = ::testing::ExitedWithCode(STATUS_STACK_BUFFER_OVERRUN);

class LoadedTestBuild : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = ModuleFolder() + L"TrellanPlugin.dll";
        module_ = LoadLibraryW(path.c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
        const auto* guard = trellan::guard::GuardFieldsOf(module_);
        ASSERT_NE(guard, nullptr) << "no load configuration with the guard fields";
        check_ = *reinterpret_cast<const CheckFn*>(guard->checkFunctionPointer);
        queryLibrary_ = reinterpret_cast<std::uintptr_t>(GetProcAddress(module_, host_abi::kQueryLibraryExport));
        ASSERT_NE(queryLibrary_, 0u);
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    HMODULE module_ = nullptr;
    CheckFn check_ = nullptr;
    std::uintptr_t queryLibrary_ = 0;
};

void OutsideThePlugin() {}

}  // namespace

TEST_F(LoadedTestBuild, CheckPassesTheTableAndOtherModules) {
    ASSERT_TRUE(trellan::guard::IsValidCallTarget(module_, queryLibrary_));
    check_(queryLibrary_);
    check_(reinterpret_cast<std::uintptr_t>(&OutsideThePlugin));
    check_(reinterpret_cast<std::uintptr_t>(&GetTickCount));
}

TEST_F(LoadedTestBuild, CheckEndsTheProcessOnATargetNotInTheTable) {
    // One byte into QueryLibrary: inside the image, and no function starts there.
    const std::uintptr_t inside = queryLibrary_ + 1;
    ASSERT_TRUE(trellan::guard::IsInImage(module_, inside));
    ASSERT_FALSE(trellan::guard::IsValidCallTarget(module_, inside));
    EXPECT_EXIT(check_(inside), kFailFast, kRefused);
}

namespace {

int Answer() { return 42; }

// The function pointer is read through a volatile, so that the compiler
// cannot see its target and calls it indirectly, through the guard.
int CallIndirectly(std::uintptr_t target) {
    using AnswerFn = int (*)();
    volatile AnswerFn function = reinterpret_cast<AnswerFn>(target);
    return function();
}

}  // namespace

TEST(OwnImage, IndirectCallsGoThroughTheCheck) {
    const auto self = GetModuleHandleW(nullptr);
    const auto answer = reinterpret_cast<std::uintptr_t>(&Answer);
    ASSERT_TRUE(trellan::guard::IsValidCallTarget(self, answer));
    EXPECT_EQ(CallIndirectly(answer), 42);
    ASSERT_FALSE(trellan::guard::IsValidCallTarget(self, answer + 1));
    EXPECT_EXIT(CallIndirectly(answer + 1), kFailFast, kRefused);
}

namespace {

// Text that the C++ runtime, linked into this image as into the plug-in,
// produces behind a virtual call: GCC's prebuilt runtime carries no guard
// information, so these functions are in the guard table only because the
// build completes it.
struct RuntimeCall {
    const char* name;
    std::string (*text)();
};

template <class Throw>
std::string WhatOf(Throw throwIt) {
    try {
        throwIt();
    } catch (const std::exception& caught) {
        return caught.what();
    }
    return {};
}

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

const RuntimeCall kRuntimeCalls[] = {
    {"SystemCategoryMessage", [] { return std::system_category().message(ERROR_ACCESS_DENIED); }},
    {"GenericCategoryMessage", [] { return std::generic_category().message(EACCES); }},
    {"BadAllocWhat", [] { return WhatOf([] { throw std::bad_alloc(); }); }},
    {"BadCastWhat",
     [] {
         return WhatOf([] {
             Base base;
             (void)dynamic_cast<Derived&>(base);
         });
     }},
    {"BadFunctionCallWhat", [] { return WhatOf([] { std::function<void()>()(); }); }},
    {"RuntimeErrorWhat", [] { return WhatOf([] { throw std::runtime_error("runtime error"); }); }},
    {"SystemErrorWhat",
     [] { return WhatOf([] { throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(), "opening"); }); }},
};

void PrintTo(const RuntimeCall& call, std::ostream* out) { *out << call.name; }

class RuntimeThroughPointers : public ::testing::TestWithParam<RuntimeCall> {};

}  // namespace

// Each call in a child process of its own: a refused target ends the process,
// and the row then fails with the check's line.
TEST_P(RuntimeThroughPointers, CallReturnsItsText) {
    EXPECT_EXIT(
        {
            const std::string text = GetParam().text();
            std::fprintf(stderr, "text: %s\n", text.c_str());
            std::exit(text.empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "text: .+");
}

INSTANTIATE_TEST_SUITE_P(GuardTable, RuntimeThroughPointers, ::testing::ValuesIn(kRuntimeCalls), RowName());
