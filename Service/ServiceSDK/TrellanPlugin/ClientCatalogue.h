#pragma once
// The applications that the updater knows, by application id, with their
// display names; and the query of the clients' updates, which fills it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TavroValueSet.h"

namespace trellan {

// The clients with a newer version than the one installed.
struct ClientUpdates {
    zorv::TavroValueSet set;  // display name → next version, sorted by name
    std::wstring list;        // "name,version,..." in the clients' order
    bool critical = false;    // a client waits with UpdateCondition 2
};

// A failure-level line with one text argument, held back until no lock is held.
struct DeferredLogLine {
    const wchar_t* format;
    std::wstring argument;
};

// The client query's failure lines, each with one text argument: a version
// part's failure text, or the id of a client left out of the replies.
constexpr const wchar_t* kVersionPartFailureLine = L"[TrellanPlugin] std::stoi exception %s";
constexpr const wchar_t* kClientSkippedLine =
    L"[TrellanPlugin] Client %s skipped: its name is too long for a reply key";

// The version number of a dotted text; a line for each part that cannot be
// converted is added to *failures.
std::uint64_t ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures);

class ClientCatalogue {
public:
    void Add(const std::wstring& id, const std::wstring& name);
    void Clear();
    // The display name of the application, or its id when it has none.
    std::wstring NameOf(const std::wstring& appId) const;
    std::map<std::wstring, std::wstring> Snapshot() const;

    // Reads every client's versions into updates, adding each name it meets to
    // the catalogue; the lines to log are added to *lines. A client whose name
    // cannot be a value-set key is left out, with a line. Fails when the
    // Clients key cannot be read; updates then holds what was read before.
    zorv::Result<void> ReadUpdates(ClientUpdates* updates, std::vector<DeferredLogLine>* lines);

private:
    // ReadUpdates holds it throughout, which serialises it between the host's
    // threads and the check thread. Nothing under it calls the host.
    mutable zorv::PluginMutex lock_;
    std::map<std::wstring, std::wstring> names_ GUARDED_BY(lock_);
};

}  // namespace trellan
