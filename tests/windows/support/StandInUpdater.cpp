#include "StandInUpdater.h"

#include <windows.h>

#include <fstream>

#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "WaitUntil.h"

namespace {

constexpr wchar_t kServerKey[] = L"Software\\TrellanTests\\StandInUpdater";

LSTATUS SetPathValue(const wchar_t* name, const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, name, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

DWORD RunServer(const std::wstring& server, const std::wstring& switches) {
    std::wstring commandLine = L"\"" + server + L"\" " + switches;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(server.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return GetLastError();
    const zorv::UniqueHandle process(started.hProcess);
    const zorv::UniqueHandle thread(started.hThread);
    WaitForSingleObject(process.get(), kProgramRunBoundMs);
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &exitCode);
    return exitCode;
}

}  // namespace

StandInUpdater::StandInUpdater() {
    const std::wstring stem = L"update_check_" + std::to_wstring(GetCurrentProcessId());
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    scenarioPath_ = folder / (stem + L"_scenario.txt");
    callLogPath_ = folder / (stem + L"_calls.log");
    // A test that writes no scenario must not find one that an earlier process left.
    std::error_code ignored;
    std::filesystem::remove(scenarioPath_, ignored);
    std::filesystem::remove(callLogPath_, ignored);
    if (SetPathValue(L"Scenario", scenarioPath_) != ERROR_SUCCESS ||
        SetPathValue(L"CallLog", callLogPath_) != ERROR_SUCCESS) {
        problem_ = "cannot write the stand-in server's registry values";
    }
}

StandInUpdater::~StandInUpdater() {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, L"Scenario");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, L"CallLog");
    std::error_code ignored;
    std::filesystem::remove(scenarioPath_, ignored);
    std::filesystem::remove(callLogPath_, ignored);
}

void StandInUpdater::Play(const std::string& scenario) {
    std::ofstream(scenarioPath_, std::ios::binary | std::ios::trunc) << scenario;
    std::error_code ignored;
    std::filesystem::remove(callLogPath_, ignored);
}

std::vector<std::string> StandInUpdater::CallLog() const {
    std::vector<std::string> lines;
    std::ifstream log(callLogPath_, std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t StandInUpdater::Count(const std::string& fragment) const {
    std::size_t count = 0;
    for (const std::string& line : CallLog()) {
        if (line.find(fragment) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

bool StandInUpdater::WaitForCall(const std::string& fragment, DWORD timeoutMs) const {
    return WaitUntil([&] { return Count(fragment) != 0; }, timeoutMs);
}

std::string StandInUpdater::WaitForServerStop() const {
    std::string stop;
    WaitUntil(
        [&] {
            for (const std::string& line : CallLog()) {
                if (line.rfind("server stop", 0) == 0) {
                    stop = line;
                    return true;
                }
            }
            return false;
        },
        kServerStopBoundMs);
    // A server that has logged its end has revoked its class and serves no
    // one, but until its process is gone Wine may still hand it the next
    // activation, which then fails: the next check must find no such process.
    if (!stop.empty() && !WaitForNoServer()) EndProcessesNamed(kStandInImageName, 1);
    return stop;
}

DWORD StandInUpdater::Register(const std::wstring& server, const std::wstring& typeLibrary) {
    return RunServer(server, L"/regserver \"" + typeLibrary + L"\"");
}

DWORD StandInUpdater::Unregister(const std::wstring& server) { return RunServer(server, L"/unregserver"); }

bool StandInUpdater::WaitForNoServer() { return WaitForNoProcessNamed(kStandInImageName, kServerExitBoundMs); }
