// The client update query and version comparison, with their log lines.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

namespace trellan {

// A text that does not convert cleanly is only logged: the caller gets whatever number
// ConvertVersion returned, with no sign of the failure.
std::uint64_t TrellanPlugin::ParseVersion(const std::wstring& text) const {
    std::vector<DeferredLogLine> failures;
    const std::uint64_t version = ConvertVersion(text, &failures);
    LogDeferred(failures);
    return version;
}

void TrellanPlugin::LogDeferred(const std::vector<DeferredLogLine>& lines) const {
    // Each format must take exactly one wide text, since the argument is all that is passed.
    for (const DeferredLogLine& line : lines) Log(LogLevel::Failure, line.format, line.argument.c_str());
}

ClientUpdates TrellanPlugin::QueryUpdates() {
    ClientUpdates updates;
    std::vector<DeferredLogLine> lines;
    std::exception_ptr failure;
    // An exception is held back until the lines gathered before it are logged, then goes on to the
    // caller.
    try {
        AppCatalogue.ReadUpdates(&updates, &lines);
    } catch (...) {
        failure = std::current_exception();
    }
    LogDeferred(lines);
    if (failure) std::rethrow_exception(failure);
    return updates;
}

bool TrellanPlugin::QueryClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList) {
    // A query that throws leaves both outputs as they were.
    ClientUpdates updates = QueryUpdates();
    *updateSet = std::move(updates.set);
    *updateList = std::move(updates.list);
    return updates.critical;
}

}  // namespace trellan
