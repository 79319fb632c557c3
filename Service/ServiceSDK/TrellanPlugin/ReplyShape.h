#pragma once
// How each application is answered. Veltrane reads keyed sets: a topic is a
// key and its text the value. Lumora reads one comma-separated line under
// "TrellanPlugin": the topic, then its text. Every reply of the commands and
// every check-complete notification is written here, by the asker's shape.
#include <cstdint>
#include <string>

#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/TrellanPlugin/ClientCatalogue.h"

namespace trellan {

class ReplyShape {
public:
    // The shape of the application that the request names in "App": Lumora's
    // for "Lumora" in any case, Veltrane's for anything else or no request.
    static ReplyShape ForRequest(const zorv::TavroValueSet* request);
    static ReplyShape Veltrane() { return ReplyShape(false); }
    static ReplyShape Lumora() { return ReplyShape(true); }

    bool IsLumora() const { return lumora_; }
    // The word that ends the log lines of what this application is told:
    // "VELTRANE" or "LUMORA".
    const wchar_t* LogName() const { return lumora_ ? L"LUMORA" : L"VELTRANE"; }

    // Veltrane: topic = text. Lumora: "TrellanPlugin" = "topic,text".
    void PutTopic(zorv::TavroValueSet* reply, const char* topic, const std::wstring& text) const;

    // The updates waiting, as DoUpdateCheck and the check-complete notification
    // tell them. Veltrane: "S_OK" = the update set, "UpdateCheck" =
    // "UpdateAvailable", "IsCritical" = the critical flag. Lumora:
    // "TrellanPlugin" = "UpdateCheck,UpdateAvailable," and the update list.
    void PutUpdateAvailable(zorv::TavroValueSet* reply, const ClientUpdates& updates) const;

    // GetUpdateInfo's answer when updates wait; returns what its log line
    // names. Veltrane: "S_OK" = the update set, "UpdateAvailable" = the
    // stored bits, "IsCritical" = the critical flag; logged as
    // "UpdateAvailable". Lumora: "TrellanPlugin" = "S_OK," and the update
    // list; logged as that line.
    std::wstring PutUpdateInfo(zorv::TavroValueSet* reply, const ClientUpdates& updates, std::uint32_t available) const;
    // GetUpdateInfo's answer when none wait. Veltrane: "No update" = the time
    // of the last check. Lumora: "TrellanPlugin" = "No update," and that time
    // in decimal.
    void PutNoUpdate(zorv::TavroValueSet* reply, std::uint32_t lastChecked) const;

private:
    explicit ReplyShape(bool lumora) : lumora_(lumora) {}
    bool lumora_;
};

}  // namespace trellan
