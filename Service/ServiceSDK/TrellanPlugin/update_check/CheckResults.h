#pragma once
// What the update check makes of the updater's answers: the failure texts and
// the progress percent reported while it polls.
#include <windows.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/update_check/ServerCalls.h"
#include "UpdaterInterfaces.h"

namespace trellan::update_check {

// The updater is busy with another run.
constexpr HRESULT kUpdaterBusy = static_cast<HRESULT>(0xA043081Du);

// printf-style formatting of a wide text by the C runtime's own formatter
// (which reads %s as a wide text), measured first so the result is never cut.
std::wstring FormatWide(const wchar_t* format, ...);

// The text that tells why a check failed: the busy text alone for kUpdaterBusy;
// otherwise the message (or a generic one when empty), a line feed, and the
// failure kind with the code, plus the installer's exit code when there is one.
std::wstring CheckErrorText(std::uint32_t kind, HRESULT result, std::optional<std::int32_t> exitCode,
                            const std::wstring& message);

// Progress of one polling pass; the last application that sets a field wins.
struct ProgressReading {
    std::uint32_t percent = 0;
    std::wstring versionText;
    std::size_t position = 0;
};

// Derives the pass's progress from the state numbers and the state objects read
// in that pass (same positions). installTicks counts the passes in which an
// installing application gave no usable progress; it carries over between
// passes. The state objects are read through calls. Returns false when no
// application is in an active state (1 to 13).
bool ComputeProgress(const std::vector<std::uint32_t>& states,
                     const std::vector<Microsoft::WRL::ComPtr<IWebAppState>>& appStates, std::uint32_t* installTicks,
                     ProgressReading* reading, ServerCalls& calls);

}  // namespace trellan::update_check
