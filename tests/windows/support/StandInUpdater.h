#pragma once
// Drives the stand-in updater server for one test: the scenario it plays and
// the call log it writes, both files in the temp folder that the server finds
// through its registry values.
#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The server's program, as the process list names it.
constexpr wchar_t kStandInImageName[] = L"TavroUpdaterStandIn.exe";

class StandInUpdater {
public:
    // Points the server at this object's files, which start out missing.
    StandInUpdater();
    ~StandInUpdater();
    StandInUpdater(const StandInUpdater&) = delete;
    StandInUpdater& operator=(const StandInUpdater&) = delete;

    // False (with the reason in Problem()) when the server cannot be pointed at the files.
    bool Ready() const { return problem_.empty(); }
    const std::string& Problem() const { return problem_; }

    // Writes the scenario that the next updater object plays and empties the call log.
    void Play(const std::string& scenario);

    std::vector<std::string> CallLog() const;
    // Number of call log lines that contain the fragment.
    std::size_t Count(const std::string& fragment) const;
    // True once a call log line contains the fragment, false when none did within timeoutMs.
    bool WaitForCall(const std::string& fragment, DWORD timeoutMs) const;
    // Waits until the server has logged its end and its process has gone
    // (ending it when it lingers), and returns that line; empty when no end
    // was logged within a minute.
    std::string WaitForServerStop() const;

    // Register (/regserver with the type library) or unregister (/unregserver)
    // the server program, both Windows paths; the program's exit code:
    // STILL_ACTIVE when it did not end within kProgramRunBoundMs, the error
    // when it did not start.
    static DWORD Register(const std::wstring& server, const std::wstring& typeLibrary);
    static DWORD Unregister(const std::wstring& server);
    // True once no server process runs, false when one still did after kServerExitBoundMs.
    static bool WaitForNoServer();

private:
    std::filesystem::path scenarioPath_;
    std::filesystem::path callLogPath_;
    std::string problem_;
};
