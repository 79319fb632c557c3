#pragma once
// The handles that the process holds, each with its object's kind (its NT
// type name: Thread, Event, Key, File, ...) and name, for tests that must tell
// a handle leaked by the plug-in from the objects that COM and Wine keep.
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct OpenHandle {
    std::uintptr_t value = 0;
    std::wstring type;
    std::wstring name;  // empty for unnamed objects
};

// The values of the process's handles, in ascending order.
std::vector<HANDLE> HandleValues();
// Every handle of the process with its type and name, in the order of their values.
std::vector<OpenHandle> OpenHandles();

// The access rights that the handle was granted, as the kernel records them.
std::optional<ACCESS_MASK> GrantedAccess(HANDLE handle);

// How many handles of each type.
std::map<std::wstring, DWORD> HandleTypeCounts(const std::vector<OpenHandle>& handles);

// "Event 12, File 3, Key 20": the types in name order.
std::ostream& operator<<(std::ostream& out, const std::map<std::wstring, DWORD>& counts);
// The handles of `after` that `before` lacks (value, type, name), one a line.
std::string AddedHandles(const std::vector<OpenHandle>& before, const std::vector<OpenHandle>& after);
