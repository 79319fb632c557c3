/*
 * Runs one update check through the plug-in and records when it was asked for and when its
 * notification arrived. The reply to the request only tells whether a check began; the outcome
 * comes later as a framed message, whose payload is read from behind the header. Each failure
 * handled here leaves completed false and a text in the record's problem.
 */
#include "StandInChecks.h"

#include <cstdio>

#include "MessageBytes.h"
#include "Timing.h"
#include "UpdaterInterfaces.h"

using namespace trellan;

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
    host_abi::ValueSet reply;
    // Taken after the request is built, so the first call's construction of the static request is
    // not timed.
    record.requested = bench::Now();
    doUpdateCheck.Send(plugin, &reply);
    if (TextAt(reply, "UpdateCheck") != L"BeginUpdateCheck") {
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
    host_abi::ValueSet payload;
    // The size test keeps the subtraction from wrapping; a shorter message leaves the payload as
    // it was constructed.
    if (message.size() >= host_abi::kHeaderSize)
        host_abi::ReadValueSet(message.data() + host_abi::kHeaderSize, message.size() - host_abi::kHeaderSize,
                               &payload);
    const std::wstring outcome = TextAt(payload, "UpdateCheck");
    if (outcome == L"UpdateAvailable") {
        record.completed = true;
    } else {
        record.problem = "notification UpdateCheck=\"" + Narrow(outcome) + "\" OnUpdateCheck=\"" +
                         Narrow(TextAt(payload, "OnUpdateCheck")) + "\"";
    }
    Sleep(kSettleAfterCheckMs);
    return record;
}
