#pragma once
// The rules by which the plug-in decides what to answer from the updater's
// stored state: which UpdateAvailable bits answer which application, whether
// a client's versions make it an update and under which reply key, whether
// it is critical, and how recent a stored result must be. Pure functions of
// the values read, kept apart from the commands so that a support tool
// decides exactly as the commands do.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/VersionText.h"

namespace trellan {

// UpdateAvailable's bits: updates wait for Veltrane, for Lumora, for both.
constexpr std::uint32_t kVeltraneUpdates = 0x1;
constexpr std::uint32_t kLumoraUpdates = 0x2;
constexpr std::uint32_t kUpdatesForBoth = 0x4;

// The bits of which one must be set for GetUpdateInfo to read the clients for
// the application; 0 for an application other than Veltrane and Lumora,
// which any set bit answers.
std::uint32_t UpdateBitsFor(const std::wstring& app);
// Whether GetUpdateInfo reads the clients for the application, given the
// UpdateAvailable that it read (0 when absent).
bool ReadsClientsFor(std::uint32_t available, const std::wstring& app);

// DoUpdateCheck answers from the stored result for this many seconds after
// the check that produced it began, from the first second on.
constexpr std::uint32_t kRecentCheckSeconds = 599;
constexpr bool IsRecentCheck(std::uint32_t elapsedSeconds) {
    return elapsedSeconds >= 1 && elapsedSeconds <= kRecentCheckSeconds;
}

// A client's versions as the client query compares them. The texts are
// null when the value could not be read.
struct VersionComparison {
    ParsedVersion next, installed;  // parsed when their text was read
    bool compared = false;          // both texts were read
    bool newer = false;             // compared, and the offered version is the greater number
    // UpdateCondition is read: the versions were not compared, or the offered one is newer.
    bool conditionRead = true;
};
VersionComparison CompareClientVersions(const std::wstring* nextVersion, const std::wstring* installedVersion);

// The failure texts of a version's parts that cannot be read, in order.
std::vector<const wchar_t*> ConversionFailures(const ParsedVersion& version);

// How a newer client is named in the replies: by its "name", or by its id
// when it has none; its reply key is the name narrowed, and a key too long
// for a value set leaves the client out of the replies.
struct ReplyEntry {
    std::wstring name;
    std::string key;
    bool fits = false;
};
ReplyEntry ReplyEntryFor(const std::wstring& id, const std::wstring* storedName);

// The UpdateCondition that makes a client whose condition is read critical.
constexpr DWORD kCriticalCondition = 2;
constexpr bool IsCriticalCondition(DWORD condition) { return condition == kCriticalCondition; }

// The start of the log line that reports an application's state during a check.
constexpr const wchar_t* kAppStatusLogPrefix = L"[OnAppUpdateStatusInfo] ";

}  // namespace trellan
