#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"

#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/AppNames.h"

namespace trellan {

std::uint32_t UpdateBitsFor(const std::wstring& app) {
    if (IsVeltrane(app)) return kVeltraneUpdates | kUpdatesForBoth;
    if (IsLumora(app)) return kLumoraUpdates | kUpdatesForBoth;
    return 0;
}

bool ReadsClientsFor(std::uint32_t available, const std::wstring& app) {
    const std::uint32_t bits = UpdateBitsFor(app);
    return available != 0 && (bits == 0 || (available & bits) != 0);
}

VersionComparison CompareClientVersions(const std::wstring* nextVersion, const std::wstring* installedVersion) {
    VersionComparison comparison;
    if (nextVersion) comparison.next = ParseVersionText(*nextVersion);
    if (installedVersion) comparison.installed = ParseVersionText(*installedVersion);
    comparison.compared = nextVersion && installedVersion;
    comparison.newer = comparison.compared && comparison.next.number > comparison.installed.number;
    comparison.conditionRead = !comparison.compared || comparison.newer;
    return comparison;
}

std::vector<const wchar_t*> ConversionFailures(const ParsedVersion& version) {
    std::vector<const wchar_t*> failures;
    for (std::size_t index = 0; index < version.partCount; ++index) {
        if (const wchar_t* failure = version.parts[index].failure) failures.push_back(failure);
    }
    return failures;
}

ReplyEntry ReplyEntryFor(const std::wstring& id, const std::wstring* storedName) {
    ReplyEntry entry;
    entry.name = storedName ? *storedName : id;
    entry.key = zorv::NarrowToKey(entry.name);
    entry.fits = entry.key.size() <= zorv::TavroValueSet::kMaxKeyLength;
    return entry;
}

}  // namespace trellan
