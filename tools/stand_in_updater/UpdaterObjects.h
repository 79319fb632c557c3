#pragma once

#include <windows.h>
#include <unknwn.h>

namespace standin {

// The class object of UpdaterWebClass. It lives as long as the process; each
// CreateInstance reads the scenario afresh and starts a new session.
class UpdaterClassFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    STDMETHODIMP LockServer(BOOL lock) override;
};

}  // namespace standin
