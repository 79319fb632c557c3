#include "StandInChecks.h"

#include <cstdio>

#include "Timing.h"
#include "UpdaterInterfaces.h"

namespace {

constexpr DWORD kNotificationTimeoutMs = 30000;
// Lets the finished check thread release its COM objects and end before the
// next check, so that checks do not overlap.
constexpr DWORD kSettleAfterCheckMs = 30;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

std::string HresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

CheckRecord RunCheck(TrellanPlugin* plugin, BenchHost& host) {
    static const FramedRequest doUpdateCheck(L"DoUpdateCheck", std::wstring(L"VELTRANE"));
    CheckRecord record;
    host.BeginCheck();
    TavroValueSet reply;
    record.requested = bench::Now();
    doUpdateCheck.Send(plugin, &reply);
    if (reply.GetString("UpdateCheck") != L"BeginUpdateCheck") {
        record.problem = "DoUpdateCheck did not start a check";
        return record;
    }
    if (!host.WaitForNotification(kNotificationTimeoutMs)) {
        record.problem = "no notification within 30 s";
        return record;
    }
    record.notified = host.NotificationTime();
    record.statusLines = host.StatusLines();
    const std::vector<std::uint8_t> message = host.Notification();
    TavroValueSet payload;
    if (message.size() >= framing::kHeaderSize)
        payload.Deserialize(message.data() + framing::kHeaderSize,
                            static_cast<std::int32_t>(message.size() - framing::kHeaderSize));
    const std::wstring outcome = payload.GetString("UpdateCheck");
    if (outcome == L"UpdateAvailable") {
        record.completed = true;
    } else {
        record.problem = "notification UpdateCheck=\"" + Narrow(outcome) + "\" OnUpdateCheck=\"" +
                         Narrow(payload.GetString("OnUpdateCheck")) + "\"";
    }
    Sleep(kSettleAfterCheckMs);
    return record;
}
