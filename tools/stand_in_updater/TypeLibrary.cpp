#include "TypeLibrary.h"

#include "UpdaterInterfaces.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace standin {
namespace {

// Written once before the class object is registered and cleared after it is revoked,
// so the calls that read it in between never race with a change.
ComPtr<ITypeLib>& ServerTypeLibrary() {
    static ComPtr<ITypeLib> library;
    return library;
}

}  // namespace

HRESULT LoadServerTypeLibrary() {
    return LoadRegTypeLib(LIBID_TavroUpdaterLib, 1, 0, LOCALE_NEUTRAL, &ServerTypeLibrary());
}

void ReleaseServerTypeLibrary() { ServerTypeLibrary().Reset(); }

HRESULT InterfaceTypeInfo(REFIID iid, ITypeInfo** typeInfo) {
    *typeInfo = nullptr;
    if (!ServerTypeLibrary()) {
        return E_UNEXPECTED;
    }
    ComPtr<ITypeInfo> described;
    HRESULT result = ServerTypeLibrary()->GetTypeInfoOfGuid(iid, &described);
    if (FAILED(result)) {
        return result;
    }
    TYPEATTR* attributes = nullptr;
    result = described->GetTypeAttr(&attributes);
    if (FAILED(result)) {
        return result;
    }
    const bool dualDispatch = attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    described->ReleaseTypeAttr(attributes);
    if (!dualDispatch) {
        *typeInfo = described.Detach();
        return S_OK;
    }
    HREFTYPE vtablePart = 0;
    result = described->GetRefTypeOfImplType(-1, &vtablePart);
    if (FAILED(result)) {
        return result;
    }
    return described->GetRefTypeInfo(vtablePart, typeInfo);
}

}  // namespace standin
