#include "UpdaterObjects.h"

#include "CallLog.h"
#include "ServerLifetime.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "Session.h"
#include "TestText.h"
#include "TextUtil.h"
#include "TypeLibrary.h"
#include "UpdaterInterfaces.h"

#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace zorv;

using Microsoft::WRL::ComPtr;

namespace standin {
namespace {

// A call blocked until an event waits at most this long, so that a test that
// died without setting it leaves no server behind for good.
constexpr DWORD kLongestBlockMs = 10 * 60 * 1000;

void Block(const BlockRule& rule) {
    if (rule.eventName.empty()) {
        Sleep(rule.forMs);
        return;
    }
    // Opens the event when the test made it first.
    const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, rule.eventName.c_str()));
    if (event) {
        WaitForSingleObject(event.get(), kLongestBlockMs);
    }
}

std::string Quoted(const std::wstring& text) { return "\"" + ToUtf8(text) + "\""; }

// The caller owns the BSTR and has to free it. Passing the length keeps embedded nulls, and empty
// text still gets an allocated BSTR, so null stands for lack of memory alone.
HRESULT CopyText(const std::wstring& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Takes a newly made object (count 1) into a ComPtr. Not ComPtr::Attach: mingw-w64's
// Attach adds a reference, which would leak the object and keep the server alive.
template <class Object>
ComPtr<Object> Adopt(Object* created) {
    // The count goes from 1 to 2 here and back to 1 at the Release, leaving owner with the sole
    // reference. Releasing first would delete the object.
    ComPtr<Object> owner(created);
    created->Release();
    return owner;
}

// The common part of every served object: reference counting, IDispatch through the
// type library, the object's name in the log, and the handling of each call.
template <class Interface>
class ServedObject : public Interface {
public:
    ServedObject(std::shared_ptr<Session> session, const std::string& kind, std::wstring appId)
        : session_(std::move(session)), appId_(std::move(appId)) {
        name_ = kind + "#" + std::to_string(session_->NextObjectNumber(kind));
        if (!appId_.empty()) {
            name_ += "@" + ToUtf8(appId_);
        }
        typeInfoResult_ = InterfaceTypeInfo(__uuidof(Interface), &typeInfo_);
        lifetime::ObjectCreated();
    }
    ServedObject(const ServedObject&) = delete;
    ServedObject& operator=(const ServedObject&) = delete;

    const std::string& Name() const { return name_; }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // The three ids get the same pointer, since the served interface derives from IDispatch
        // and that from IUnknown.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because references_ no longer exists once the object has
        // deleted itself.
        const ULONG remaining = --references_;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
        if (typeInfo == nullptr) {
            return E_POINTER;
        }
        *typeInfo = nullptr;
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        if (!typeInfo_) {
            return typeInfoResult_;
        }
        return typeInfo_.CopyTo(typeInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!typeInfo_) {
            return typeInfoResult_;
        }
        return DispGetIDsOfNames(typeInfo_.Get(), names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArgument) override {
        if (!typeInfo_) {
            return typeInfoResult_;
        }
        // DispInvoke calls the object's own vtable method, so late-bound calls pass through Serve
        // and are counted and logged like direct ones. The cast hands over the interface pointer
        // that the type information describes.
        return DispInvoke(static_cast<Interface*>(this), typeInfo_.Get(), id, flags, parameters, result, exception,
                          badArgument);
    }

protected:
    // Virtual because Release deletes through this base class and the members of the derived class
    // have to be destroyed too. Balances the ObjectCreated call of the constructor.
    virtual ~ServedObject() { lifetime::ObjectDestroyed(); }

    const std::shared_ptr<Session>& GetSession() const { return session_; }
    const std::wstring& AppId() const { return appId_; }

    // Counts the call, blocks it and returns an injected failure instead of doing the
    // work when the scenario says so, and logs the call with its result. `work` fills in
    // the out value text for the log.
    template <class Work>
    HRESULT Serve(const char* method, const std::string& arguments, Work work) {
        const lifetime::CallInProgress inProgress;
        try {
            std::string outValue;
            const CallPlan plan = session_->CountCall(method, appId_);
            if (plan.block != nullptr) {
                session_->Log("server blocking " + name_ + " " + method);
                Block(*plan.block);
            }
            const std::optional<HRESULT>& injected = plan.failure;
            const HRESULT result = injected ? *injected : work(&outValue);
            std::string line = name_ + " " + method + "(" + arguments + ") -> " + HResultText(result);
            if (!injected && SUCCEEDED(result) && !outValue.empty()) {
                line += " " + outValue;
            }
            session_->Log(line);
            return result;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT ServeReserved(const char* method) {
        return Serve(method, "", [](std::string*) { return E_NOTIMPL; });
    }

    HRESULT ServeText(const char* method, BSTR* out, const std::wstring& text) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return Serve(method, "", [&](std::string* outValue) {
            *outValue = Quoted(text);
            return CopyText(text, out);
        });
    }

    // Hands out a new object, made by `make`, as the out dispatch pointer.
    template <class Make>
    HRESULT ServeNewObject(const char* method, IDispatch** out, Make make) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return Serve(method, "", [&](std::string* outValue) {
            auto* created = make();
            *outValue = created->Name();
            *out = created;
            return S_OK;
        });
    }

private:
    std::atomic<ULONG> references_{1};
    const std::shared_ptr<Session> session_;
    const std::wstring appId_;
    std::string name_;
    ComPtr<ITypeInfo> typeInfo_;
    HRESULT typeInfoResult_ = S_OK;
};

// Serves both the installed and the next version of an application; the creator chooses the text,
// which then stays fixed.
class WebVersion final : public ServedObject<IWebVersion> {
public:
    WebVersion(std::shared_ptr<Session> session, std::wstring appId, std::wstring version)
        : ServedObject(std::move(session), "version", std::move(appId)), version_(std::move(version)) {}

    STDMETHODIMP get_version(BSTR* version) override { return ServeText("get_version", version, version_); }

private:
    const std::wstring version_;
};

// The state of an application as of one poll.
class WebAppState final : public ServedObject<IWebAppState> {
public:
    // The poll number is fixed at creation, so reading a getter repeatedly on one state object
    // does not advance anything. To see progress, a client has to fetch a new state from the
    // application.
    WebAppState(std::shared_ptr<Session> session, const AppScenario& app, uint32_t poll)
        : ServedObject(std::move(session), "state", app.id), app_(app), poll_(poll) {}

    STDMETHODIMP get_stateValue(LONG* state) override { return ServePollValue("get_stateValue", state, app_.states); }
    STDMETHODIMP get_availableVersion(BSTR* version) override {
        return ServeText("get_availableVersion", version, app_.availableVersion.value_or(app_.nextVersion));
    }
    STDMETHODIMP get_bytesDownloaded(ULONG* bytes) override {
        return ServePollValue("get_bytesDownloaded", bytes, app_.downloaded);
    }
    STDMETHODIMP get_totalBytesToDownload(ULONG* bytes) override {
        return ServePollValue("get_totalBytesToDownload", bytes, app_.total);
    }
    STDMETHODIMP reservedSlot11() override { return ServeReserved("reservedSlot11"); }
    STDMETHODIMP reservedSlot12() override { return ServeReserved("reservedSlot12"); }
    STDMETHODIMP get_installProgress(LONG* percent) override {
        return ServePollValue("get_installProgress", percent, app_.progress);
    }
    STDMETHODIMP reservedSlot14() override { return ServeReserved("reservedSlot14"); }
    STDMETHODIMP reservedSlot15() override { return ServeReserved("reservedSlot15"); }
    STDMETHODIMP get_errorCode(LONG* code) override {
        if (code == nullptr) {
            return E_POINTER;
        }
        *code = 0;
        return Serve("get_errorCode", "", [&](std::string* outValue) {
            *code = app_.errorCode;
            *outValue = HResultText(app_.errorCode);
            return S_OK;
        });
    }
    STDMETHODIMP reservedSlot17() override { return ServeReserved("reservedSlot17"); }
    STDMETHODIMP get_completionMessage(BSTR* message) override {
        return ServeText("get_completionMessage", message, app_.completionMessage);
    }
    STDMETHODIMP get_installerResultCode(LONG* code) override {
        if (code == nullptr) {
            return E_POINTER;
        }
        *code = 0;
        return Serve("get_installerResultCode", "", [&](std::string* outValue) {
            *code = app_.installerResult;
            *outValue = std::to_string(app_.installerResult);
            return S_OK;
        });
    }

private:
    template <class Number>
    HRESULT ServePollValue(const char* method, Number* out, const PollList& list) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = 0;
        return Serve(method, "", [&](std::string* outValue) {
            const PollEntry entry = EntryForPoll(list, poll_);
            if (entry.failure) {
                return *entry.failure;
            }
            *out = static_cast<Number>(entry.value);
            *outValue = std::to_string(*out);
            return S_OK;
        });
    }

    // The scenario lives in the session, which this object keeps alive.
    const AppScenario& app_;
    const uint32_t poll_;
};

// Set once checkForUpdate has succeeded on a bundle; its applications share it.
using CheckedFlag = std::shared_ptr<std::atomic<bool>>;

class AppWeb final : public ServedObject<IAppWeb> {
public:
    AppWeb(std::shared_ptr<Session> session, const AppScenario& app, CheckedFlag bundleChecked)
        : ServedObject(std::move(session), "app", app.id), app_(app), bundleChecked_(std::move(bundleChecked)) {}

    STDMETHODIMP get_appId(BSTR* appId) override { return ServeText("get_appId", appId, app_.id); }
    STDMETHODIMP get_currentVersionWeb(IDispatch** version) override {
        return ServeNewObject("get_currentVersionWeb", version,
                              [this] { return new WebVersion(GetSession(), app_.id, app_.installedVersion); });
    }
    STDMETHODIMP get_nextVersionWeb(IDispatch** version) override {
        return ServeNewObject("get_nextVersionWeb", version,
                              [this] { return new WebVersion(GetSession(), app_.id, app_.nextVersion); });
    }
    STDMETHODIMP reservedSlot10() override { return ServeReserved("reservedSlot10"); }
    STDMETHODIMP reservedSlot11() override { return ServeReserved("reservedSlot11"); }
    STDMETHODIMP get_currentState(IDispatch** state) override {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = nullptr;
        const bool waiting = GetSession()->GetScenario().appsWaitForCheck && !bundleChecked_->load();
        const uint32_t poll = waiting ? 1 : ++polls_;
        return Serve("get_currentState", "", [&](std::string* outValue) {
            auto* created = new WebAppState(GetSession(), app_, poll);
            *outValue = created->Name() + " poll=" + std::to_string(poll);
            *state = created;
            return S_OK;
        });
    }

private:
    // Refers into the session's scenario, which is const and kept alive by the session pointer in
    // the base class.
    const AppScenario& app_;
    const CheckedFlag bundleChecked_;
    // Every get_currentState call advances the application by one poll, but
    // for those that wait for their bundle to be checked.
    std::atomic<uint32_t> polls_{0};
};

class AppBundleWeb final : public ServedObject<IAppBundleWeb> {
public:
    explicit AppBundleWeb(std::shared_ptr<Session> session) : ServedObject(std::move(session), "bundle", L"") {}

    STDMETHODIMP reservedSlot7() override { return ServeReserved("reservedSlot7"); }
    STDMETHODIMP createInstalledApp(BSTR appId) override {
        const std::wstring id = appId != nullptr ? std::wstring(appId, SysStringLen(appId)) : std::wstring();
        return Serve("createInstalledApp", Quoted(id), [&](std::string*) {
            const AppScenario* app = GetSession()->GetScenario().FindApp(id);
            if (app == nullptr) {
                return E_INVALIDARG;
            }
            AddApp(*app);
            return S_OK;
        });
    }
    STDMETHODIMP createAllInstalledApps() override {
        return Serve("createAllInstalledApps", "", [&](std::string*) {
            for (const AppScenario& app : GetSession()->GetScenario().apps) {
                AddApp(app);
            }
            return S_OK;
        });
    }
    STDMETHODIMP reservedSlot10() override { return ServeReserved("reservedSlot10"); }
    STDMETHODIMP reservedSlot11() override { return ServeReserved("reservedSlot11"); }
    STDMETHODIMP reservedSlot12() override { return ServeReserved("reservedSlot12"); }
    STDMETHODIMP get_length(LONG* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return Serve("get_length", "", [&](std::string* outValue) {
            std::lock_guard<std::mutex> guard(appsLock_);
            *count = static_cast<LONG>(apps_.size());
            *outValue = std::to_string(*count);
            return S_OK;
        });
    }
    STDMETHODIMP get_appWeb(LONG index, IDispatch** app) override {
        if (app == nullptr) {
            return E_POINTER;
        }
        *app = nullptr;
        return Serve("get_appWeb", std::to_string(index), [&](std::string* outValue) {
            std::lock_guard<std::mutex> guard(appsLock_);
            if (index < 0 || static_cast<size_t>(index) >= apps_.size()) {
                return E_INVALIDARG;
            }
            AppWeb* found = apps_[static_cast<size_t>(index)].Get();
            *outValue = found->Name();
            found->AddRef();
            *app = found;
            return S_OK;
        });
    }
    STDMETHODIMP initialize() override {
        return Serve("initialize", "", [](std::string*) { return S_OK; });
    }
    STDMETHODIMP checkForUpdate() override {
        return Serve("checkForUpdate", "", [this](std::string*) {
            checked_->store(true);
            return S_OK;
        });
    }

private:
    // The object is made before appsLock_ is taken, so the list is not locked while the
    // constructor uses the session's lock. The vector takes its own reference, and the local one
    // goes at the end.
    void AddApp(const AppScenario& app) {
        const ComPtr<AppWeb> created = Adopt(new AppWeb(GetSession(), app, checked_));
        std::lock_guard<std::mutex> guard(appsLock_);
        apps_.push_back(created);
    }

    // Shared ownership is needed because a client may keep an application after releasing the
    // bundle. Each bundle has its own flag, so checking one does not advance the applications of
    // another.
    const CheckedFlag checked_ = std::make_shared<std::atomic<bool>>(false);
    // Guards apps_: calls arrive on any RPC thread.
    std::mutex appsLock_;
    std::vector<ComPtr<AppWeb>> apps_;
};

// The root object that CreateInstance hands out. Bundles made from it have separate application
// lists but share the session's call counts and object numbers.
class UpdaterWeb final : public ServedObject<IUpdaterWeb> {
public:
    explicit UpdaterWeb(std::shared_ptr<Session> session) : ServedObject(std::move(session), "updaterWeb", L"") {}

    STDMETHODIMP createAppBundleWeb(IDispatch** bundle) override {
        return ServeNewObject("createAppBundleWeb", bundle, [this] { return new AppBundleWeb(GetSession()); });
    }
};

std::string InterfaceName(REFIID iid) {
    if (iid == IID_IUpdaterWeb) {
        return "IUpdaterWeb";
    }
    if (iid == IID_IUnknown) {
        return "IUnknown";
    }
    if (iid == IID_IDispatch) {
        return "IDispatch";
    }
    return ToUtf8(GuidText(iid));
}

bool ReadWholeFile(const std::wstring& path, std::string* contents) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    contents->clear();
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        contents->append(buffer, read);
    }
    return true;
}

// Reads the scenario named in the registry; no name means the empty scenario.
bool LoadConfiguredScenario(Scenario* scenario, std::string* error) {
    std::wstring path;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, L"Scenario", &path)) {
        *scenario = Scenario();
        return true;
    }
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        *error = "cannot read " + ToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return ParseScenario(text, scenario, error);
}

// Holds the server open while a CreateInstance is under way.
class ServerHold {
public:
    ServerHold() { lifetime::LockServer(true); }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;
    ~ServerHold() { lifetime::LockServer(false); }
};

HRESULT CreateUpdaterWeb(const Scenario& scenario, const std::wstring& callLogPath, REFIID iid, void** object,
                         std::string* outValue) {
    const ComPtr<UpdaterWeb> created = Adopt(new UpdaterWeb(std::make_shared<Session>(scenario, callLogPath)));
    const HRESULT result = created->QueryInterface(iid, object);
    if (SUCCEEDED(result)) {
        *outValue = created->Name();
    }
    return result;
}

}  // namespace

STDMETHODIMP UpdaterClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Hands out the pointer without AddRef, since the factory's lifetime does not depend on a
    // count.
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The one factory object is static: its count never ends the server.
STDMETHODIMP_(ULONG) UpdaterClassFactory::AddRef() { return 2; }
STDMETHODIMP_(ULONG) UpdaterClassFactory::Release() { return 1; }

STDMETHODIMP UpdaterClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    const ServerHold hold;
    lifetime::NoteCreateInstance();
    // Calls of CreateInstance are counted over the whole process.
    static std::atomic<uint32_t> createCalls{0};
    const uint32_t callNumber = ++createCalls;
    try {
        const std::wstring callLogPath = ConfiguredCallLogPath();
        Scenario scenario;
        std::string error;
        std::string outValue;
        HRESULT result = E_UNEXPECTED;
        if (!LoadConfiguredScenario(&scenario, &error)) {
            AppendLogLine(callLogPath, "server scenario-error " + error);
        } else {
            lifetime::SetIdleTimeout(scenario.idleTimeoutMs);
            std::optional<HRESULT> injected;
            for (const FailureRule& rule : scenario.failures) {
                if (rule.method == "CreateInstance" && RuleMatchesCall(rule, callNumber)) {
                    injected = rule.result;
                    break;
                }
            }
            if (injected) {
                result = *injected;
            } else if (outer != nullptr) {
                result = CLASS_E_NOAGGREGATION;
            } else {
                result = CreateUpdaterWeb(scenario, callLogPath, iid, object, &outValue);
            }
        }
        std::string line = "factory#1 CreateInstance(" + InterfaceName(iid) + ") -> " + HResultText(result);
        if (!outValue.empty()) {
            line += " " + outValue;
        }
        AppendLogLine(callLogPath, line);
        return result;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP UpdaterClassFactory::LockServer(BOOL lock) {
    // Client locks share one counter with ServerHold, so each lock needs a matching unlock before
    // the server can stop on its last release. A nonzero value of any size counts as one lock.
    lifetime::LockServer(lock != FALSE);
    return S_OK;
}

}  // namespace standin
