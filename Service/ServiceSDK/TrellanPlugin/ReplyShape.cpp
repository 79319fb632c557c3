/*
 * Writes the plug-in's answers into a reply, in the shape its asker reads. ForRequest fixes the
 * shape once from the request, and the Put methods then branch on lumora_ alone. Lumora's branches
 * fold a whole answer into one line under one key, while Veltrane's may spread it over several
 * keys.
 */
#include "Service/ServiceSDK/TrellanPlugin/ReplyShape.h"

#include <string_view>

#include "Service/ServiceSDK/TrellanPlugin/AppNames.h"

namespace trellan {

namespace {

constexpr const char* kLumoraKey = "TrellanPlugin";

zorv::TavroValueSet::ZorvValue CriticalFlag(const ClientUpdates& updates) {
    // The cast fixes the type handed to ZorvValue as one byte; the bare conditional would be an
    // int.
    return zorv::TavroValueSet::ZorvValue(static_cast<std::uint8_t>(updates.critical ? 1 : 0));
}

}  // namespace

ReplyShape ReplyShape::ForRequest(const zorv::TavroValueSet* request) {
    return ReplyShape(request != nullptr && trellan::IsLumora(request->GetString("App")));
}

void ReplyShape::PutTopic(zorv::TavroValueSet* reply, const char* topic, const std::wstring& text) const {
    if (lumora_) {
        // Topics are plain ASCII key names.
        const std::string_view name(topic);
        reply->SetString(kLumoraKey, std::wstring(name.begin(), name.end()) + L"," + text);
    } else {
        reply->SetString(topic, text);
    }
}

void ReplyShape::PutUpdateAvailable(zorv::TavroValueSet* reply, const ClientUpdates& updates) const {
    if (lumora_) {
        // With the list "Reader,2.1" the line reads "UpdateCheck,UpdateAvailable,Reader,2.1".
        PutTopic(reply, "UpdateCheck", L"UpdateAvailable," + updates.list);
        return;
    }
    reply->AddValueSet("S_OK")->CopyFrom(updates.set);
    PutTopic(reply, "UpdateCheck", L"UpdateAvailable");
    reply->SetValue("IsCritical", CriticalFlag(updates));
}

std::wstring ReplyShape::PutUpdateInfo(zorv::TavroValueSet* reply, const ClientUpdates& updates,
                                       std::uint32_t available) const {
    if (lumora_) {
        const std::wstring line = L"S_OK," + updates.list;
        reply->SetString(kLumoraKey, line);
        return line;
    }
    reply->AddValueSet("S_OK")->CopyFrom(updates.set);
    // The stored bits pass unchanged into a signed value: 0x80000000 reads as -2147483648.
    reply->SetValue("UpdateAvailable", zorv::TavroValueSet::ZorvValue(static_cast<std::int32_t>(available)));
    reply->SetValue("IsCritical", CriticalFlag(updates));
    return L"UpdateAvailable";
}

void ReplyShape::PutNoUpdate(zorv::TavroValueSet* reply, std::uint32_t lastChecked) const {
    if (lumora_) {
        // A last check at 1700000000 gives the line "No update,1700000000".
        PutTopic(reply, "No update", std::to_wstring(lastChecked));
    } else {
        reply->SetValue("No update", zorv::TavroValueSet::ZorvValue(static_cast<std::int32_t>(lastChecked)));
    }
}

}  // namespace trellan
