// TavroUpdaterStandIn: an out-of-process COM server that plays the updater for tests.
//   TavroUpdaterStandIn.exe /regserver <type library path>   register the server
//   TavroUpdaterStandIn.exe /unregserver                     remove the registration
//   TavroUpdaterStandIn.exe [-Embedding]                     serve (COM starts it so)

#include "CallLog.h"
#include "Registration.h"
#include "ServerLifetime.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "TestText.h"
#include "TextUtil.h"
#include "TypeLibrary.h"
#include "UpdaterInterfaces.h"
#include "UpdaterObjects.h"

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace zorv;

namespace {

using namespace standin;

// Time left to the RPC runtime to finish the reply to the last release before the
// apartment goes away: leaving COM right after the last release can hang under Wine.
constexpr DWORD kShutdownGraceMs = 200;

std::vector<std::wstring> CommandLineArguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> result;
    if (arguments == nullptr) {
        return result;
    }
    for (int i = 1; i < count; ++i) {
        result.emplace_back(arguments[i]);
    }
    LocalFree(arguments);
    return result;
}

bool IsSwitch(const std::wstring& argument, const wchar_t* name) {
    return (argument[0] == L'/' || argument[0] == L'-') && _wcsicmp(argument.c_str() + 1, name) == 0;
}

int ReportRegistration(const char* action, HRESULT result) {
    if (FAILED(result)) {
        std::fprintf(stderr, "TavroUpdaterStandIn: %s failed: %s\n", action, HResultText(result).c_str());
    }
    return static_cast<int>(result);
}

int Serve(const std::vector<std::wstring>& arguments) {
    std::string switches;
    for (const std::wstring& argument : arguments) {
        switches += (switches.empty() ? "" : " ") + ToUtf8(argument);
    }
    AppendLogLine(ConfiguredCallLogPath(), "server start " + switches);

    // The multithreaded apartment: calls arrive on RPC threads and no message loop is needed.
    const UniqueComApartment apartment = EnterComApartment(COINIT_MULTITHREADED);
    if (FAILED(apartment.get())) {
        return static_cast<int>(apartment.get());
    }
    HRESULT result = LoadServerTypeLibrary();
    if (FAILED(result)) {
        AppendLogLine(ConfiguredCallLogPath(), "server typelib-error " + HResultText(result));
        return static_cast<int>(result);
    }
    static UpdaterClassFactory factory;
    DWORD registration = 0;
    result = CoRegisterClassObject(CLSID_UpdaterWebClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &registration);
    if (FAILED(result)) {
        AppendLogLine(ConfiguredCallLogPath(), "server register-error " + HResultText(result));
        ReleaseServerTypeLibrary();
        return static_cast<int>(result);
    }
    const StopReason reason = lifetime::WaitForStop();
    CoRevokeClassObject(registration);
    Sleep(kShutdownGraceMs);
    AppendLogLine(ConfiguredCallLogPath(),
                  reason == StopReason::LastRelease ? "server stop last-release" : "server stop idle-timeout");
    ReleaseServerTypeLibrary();
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    if (!arguments.empty() && IsSwitch(arguments[0], L"regserver")) {
        if (arguments.size() != 2) {
            std::fprintf(stderr, "usage: TavroUpdaterStandIn /regserver <type library path>\n");
            return static_cast<int>(E_INVALIDARG);
        }
        const UniqueComApartment apartment = EnterComApartment(COINIT_APARTMENTTHREADED);
        return ReportRegistration("/regserver", RegisterServer(arguments[1]));
    }
    if (!arguments.empty() && IsSwitch(arguments[0], L"unregserver")) {
        const UniqueComApartment apartment = EnterComApartment(COINIT_APARTMENTTHREADED);
        return ReportRegistration("/unregserver", UnregisterServer());
    }
    return Serve(arguments);
}
