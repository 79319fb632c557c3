#pragma once

#include <windows.h>
#include <oaidl.h>

namespace standin {

// Loads the registered type library of the updater's interfaces for the life of the server.
HRESULT LoadServerTypeLibrary();
void ReleaseServerTypeLibrary();

// The type information that drives IDispatch for the interface: for a dual interface the
// vtable part, so that ITypeInfo::Invoke calls the object's own methods.
HRESULT InterfaceTypeInfo(REFIID iid, ITypeInfo** typeInfo);

}  // namespace standin
