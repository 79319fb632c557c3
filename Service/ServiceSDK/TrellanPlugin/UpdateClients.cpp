// The client update query and version comparison, with their log lines.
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

zorv::Result<ClientUpdates> TrellanPlugin::QueryUpdates() {
    ClientUpdates updates;
    std::vector<DeferredLogLine> lines;
    zorv::Result<void> read = AppCatalogue.ReadUpdates(&updates, &lines);
    LogDeferred(lines);
    if (!read) return std::move(read).Error();
    return updates;
}

zorv::Result<bool> TrellanPlugin::QueryClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList) {
    zorv::Result<ClientUpdates> updates = QueryUpdates();
    if (!updates) return std::move(updates).Error();
    *updateSet = std::move(updates.Value().set);
    *updateList = std::move(updates.Value().list);
    return updates.Value().critical;
}

}  // namespace trellan
