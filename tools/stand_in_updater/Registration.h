#pragma once

#include <windows.h>

#include <string>

namespace standin {

// Registers this executable as the local server of UpdaterWebClass, the five interfaces
// for the automation marshaller, and the type library at `typeLibraryPath`.
HRESULT RegisterServer(const std::wstring& typeLibraryPath);

// Removes everything that RegisterServer writes; entries already missing are no failure.
HRESULT UnregisterServer();

}  // namespace standin
