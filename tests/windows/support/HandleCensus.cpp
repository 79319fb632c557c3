#include "HandleCensus.h"

#include <winternl.h>

#include <sstream>

#include "TestText.h"

namespace {

// A name or type text as NtQueryObject returns it: a UNICODE_STRING at the
// start of the buffer, its characters after it.
std::wstring QueryObjectText(HANDLE handle, OBJECT_INFORMATION_CLASS what) {
    alignas(UNICODE_STRING) unsigned char buffer[1024];
    ULONG length = 0;
    if (NtQueryObject(handle, what, buffer, sizeof buffer, &length) != 0) return std::wstring();
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (text->Buffer == nullptr) return std::wstring();
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

}  // namespace

std::vector<HANDLE> HandleValues() {
    // Found by probing the handle table: Wine's GetProcessHandleCount answers
    // 0 and it has no handle list. Handle values are multiples of 4 and are
    // handed out from the lowest free one, so a long run of unused values ends
    // the table.
    constexpr std::uintptr_t kUnusedRunThatEndsTheTable = 4096;
    std::vector<HANDLE> values;
    std::uintptr_t unusedRun = 0;
    for (std::uintptr_t value = 4; unusedRun < kUnusedRunThatEndsTheTable; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            values.push_back(reinterpret_cast<HANDLE>(value));
            unusedRun = 0;
        } else {
            ++unusedRun;
        }
    }
    return values;
}

std::vector<OpenHandle> OpenHandles() {
    std::vector<OpenHandle> handles;
    for (HANDLE value : HandleValues()) {
        handles.push_back({reinterpret_cast<std::uintptr_t>(value), QueryObjectText(value, ObjectTypeInformation),
                           QueryObjectText(value, ObjectNameInformation)});
    }
    return handles;
}

std::optional<ACCESS_MASK> GrantedAccess(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectBasicInformation, &information, sizeof information, &length) != 0)
        return std::nullopt;
    return information.GrantedAccess;
}

std::map<std::wstring, DWORD> HandleTypeCounts(const std::vector<OpenHandle>& handles) {
    std::map<std::wstring, DWORD> counts;
    for (const OpenHandle& handle : handles) ++counts[handle.type];
    return counts;
}

std::ostream& operator<<(std::ostream& out, const std::map<std::wstring, DWORD>& counts) {
    const char* separator = "";
    for (const auto& [type, count] : counts) {
        out << separator << ToUtf8(type) << ' ' << count;
        separator = ", ";
    }
    return out;
}

std::string AddedHandles(const std::vector<OpenHandle>& before, const std::vector<OpenHandle>& after) {
    std::ostringstream out;
    for (const OpenHandle& handle : after) {
        bool known = false;
        for (const OpenHandle& old : before)
            known = known || (old.value == handle.value && old.type == handle.type && old.name == handle.name);
        if (!known) out << "  " << handle.value << ' ' << ToUtf8(handle.type) << ' ' << ToUtf8(handle.name) << '\n';
    }
    return out.str();
}
