#ifdef _MSC_VER
// _vsnwprintf writes into a buffer measured beforehand; the "secure" variant adds nothing.
#define _CRT_SECURE_NO_WARNINGS
#endif
#include "Service/ServiceSDK/TrellanPlugin/update_check/CheckResults.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Service/ServiceSDK/TrellanPlugin/update_check/AppStates.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan::update_check {

namespace {

// A download covers 0 to 50 percent and an install 50 to 100, with 51 shown between the two.
constexpr std::uint32_t kDownloadShare = 50;
constexpr std::uint32_t kBetweenDownloadAndInstall = 51;
constexpr std::uint32_t kInstallBase = 50;
constexpr std::uint32_t kInstallWithoutProgress = 52;
// After this many passes without usable install progress the percent stops climbing.
constexpr std::uint32_t kInstallTicksLimit = 141;

}  // namespace

std::wstring FormatWide(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measureArgs;
    va_copy(measureArgs, args);
    // Measuring uses up a va_list, so it works on a copy and leaves args fresh for the writing
    // pass.
    const int length = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    std::wstring text;
    // A format that fails to measure gives a negative length and so an empty text.
    if (length > 0) {
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
        const int written = _vsnwprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
    }
    va_end(args);
    return text;
}

std::wstring CheckErrorText(std::uint32_t kind, HRESULT result, std::optional<std::int32_t> exitCode,
                            const std::wstring& message) {
    if (result == kUpdaterBusy) {
        return L"The updater is currently running. Refresh in a minute to check again.";
    }
    std::wstring detail = FormatWide(L"(Error code %d: 0x%X)", static_cast<int>(kind),
                                     static_cast<unsigned int>(result));
    if (exitCode) {
        detail += FormatWide(L"(Exit code: %d)", static_cast<int>(*exitCode));
    }
    const std::wstring& headline = message.empty() ? std::wstring(L"Update check failed to start.") : message;
    return headline + L"\n" + detail;
}

bool ComputeProgress(const std::vector<std::uint32_t>& states,
                     const std::vector<Microsoft::WRL::ComPtr<IWebAppState>>& appStates, std::uint32_t* installTicks,
                     ProgressReading* reading, ServerCalls& calls) {
    bool anyActive = false;
    const std::size_t count = std::min(states.size(), appStates.size());
    for (std::size_t position = 0; position < count; ++position) {
        const std::uint32_t state = states[position];
        IWebAppState* appState = appStates[position].Get();
        anyActive = anyActive || app_state::IsActive(state);
        if (state == app_state::kUpdateAvailable) {
            zorv::UniqueBstr version;
            if (SUCCEEDED(calls.Make(L"IWebAppState::get_availableVersion",
                                     [&] { return appState->get_availableVersion(version.put()); }))) {
                reading->versionText = zorv::BstrText(version);
            }
            reading->position = position;
        } else if (state == app_state::kDownloading) {
            ULONG downloaded = 0;
            ULONG total = 0;
            if (SUCCEEDED(calls.Make(L"IWebAppState::get_bytesDownloaded",
                                     [&] { return appState->get_bytesDownloaded(&downloaded); })) &&
                SUCCEEDED(calls.Make(L"IWebAppState::get_totalBytesToDownload",
                                     [&] { return appState->get_totalBytesToDownload(&total); })) &&
                total != 0) {
                // More bytes downloaded than announced counts as done, which keeps
                // the percent in the download range.
                const double share = static_cast<double>(std::min(downloaded, total)) / static_cast<double>(total);
                reading->percent = static_cast<std::uint32_t>(share * kDownloadShare);
                reading->position = position;
            }
        } else if (state >= app_state::kFirstAfterDownload && state <= app_state::kLastBeforeInstall) {
            *installTicks = 0;
            reading->percent = kBetweenDownloadAndInstall;
            reading->position = position;
        } else if (state == app_state::kInstalling) {
            reading->percent = kInstallWithoutProgress;
            reading->position = position;
            LONG progress = 0;
            if (SUCCEEDED(calls.Make(L"IWebAppState::get_installProgress",
                                     [&] { return appState->get_installProgress(&progress); })) &&
                static_cast<ULONG>(progress) <= 100) {
                reading->percent = kInstallBase + static_cast<std::uint32_t>(progress) / 2;
            } else {
                ++*installTicks;
                if (*installTicks < kInstallTicksLimit) {
                    reading->percent = kInstallWithoutProgress + *installTicks / 3;
                }
            }
        }
    }
    return anyActive;
}

}  // namespace trellan::update_check
