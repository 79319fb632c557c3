#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

#include <windows.h>
#include <process.h>

#include <cstring>
#include <optional>

#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateCheckHandler.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "TrellanVersion.h"

namespace trellan {

namespace {

// {93777D83-288C-4306-8DBD-652E66F2290E}
constexpr GUID kLibraryId = {0x93777D83, 0x288C, 0x4306, {0x8D, 0xBD, 0x65, 0x2E, 0x66, 0xF2, 0x29, 0x0E}};
// {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7}
constexpr GUID kSecondaryId = {0xEA96AA9C, 0x93AD, 0x4BB9, {0xA5, 0x39, 0x41, 0xD6, 0x2F, 0x18, 0xED, 0xB7}};
constexpr zorv::PluginVersion kVersion = {TRELLAN_VERSION_MAJOR, TRELLAN_VERSION_MINOR, TRELLAN_VERSION_PATCH,
                                          TRELLAN_VERSION_TWEAK};
constexpr const wchar_t* kPluginFolder = L"\\TrellanPlugin\\";
constexpr const wchar_t* kPluginFileNames[] = {L"TrellanPlugin.dll"};

// 100-nanosecond units from 1601-01-01 to 1970-01-01, in seconds.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;

}  // namespace

std::uint32_t TrellanPlugin::SystemClock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Whole seconds since 1601, moved to 1970: 116444736000000000 ticks give 11644473600 -
    // 11644473600 = 0.
    return static_cast<std::uint32_t>(ticks / 10000000ull - kSecondsFrom1601To1970);
}

TrellanPlugin::TrellanPlugin(std::uint32_t hostType, SecondsClock clock)
    : zorv::BaseZorvPlugin(kLibraryId, kSecondaryId, L"Trellan Plugin", L"Trellan Plugin Description", kVersion,
                           hostType),
      PluginFiles(MakePluginFileSet()),
      clock_(clock) {
    for (const wchar_t* name : kPluginFileNames) {
        wchar_t path[260] = {};
        wsprintfW(path, L"%s%s", kPluginFolder, name);
        PluginFiles.insert(path);
    }
    RegisterCommand(L"GetUpdateInfo", &TrellanPlugin::GetUpdateInfo);
    RegisterCommand(L"DoUpdateCheck", &TrellanPlugin::DoUpdateCheck);
    RegisterCommand(L"LaunchUpdater", &TrellanPlugin::LaunchUpdater);
    if (!LoadFromRegistry()) {
        // A registry that refuses access must not leave the host without its plug-in.
        LastChecked = 0;
        AppCatalogue.Clear();
    }
}

TrellanPlugin::~TrellanPlugin() = default;

zorv::Result<void> TrellanPlugin::LoadFromRegistry() {
    const auto updateKey = winreg::RegKey::Open(update_registry::kUpdateKeyPath);
    if (!updateKey) return updateKey.Error();
    if (const auto lastChecked = updateKey.Value().TryGetDword(L"LastChecked")) LastChecked = lastChecked.value;
    return ForEachClient([this](const std::wstring& id, const winreg::RegKey& client) {
        if (const auto name = client.TryGetString(L"name")) AppCatalogue.Add(id, name.value);
    });
}

std::int32_t TrellanPlugin::Reserved1() { return 0; }
std::int32_t TrellanPlugin::Reserved2() { return 0; }
std::int32_t TrellanPlugin::Reserved3() { return 0; }
std::int32_t TrellanPlugin::Reserved4() { return 0; }
std::int32_t TrellanPlugin::Reserved5() { return 1; }
std::int32_t TrellanPlugin::Reserved6() { return 0; }
std::int32_t TrellanPlugin::Reserved7() { return 1; }
std::int32_t TrellanPlugin::Reserved8() { return 0; }
std::int32_t TrellanPlugin::Reserved9() { return 255; }
std::int32_t TrellanPlugin::Reserved10() { return 1; }

HRESULT TrellanPlugin::GetReservedList(wchar_t*, std::uint64_t* size) {
    if (size == nullptr) return E_POINTER;
    *size = 0;
    return S_OK;
}

// The list is the names one after another, each ended by a zero, with one more zero closing the
// list. Sizes count wchar_t units, not bytes: for the single 32-unit path, needed is 1 + 32 + 1 =
// 34.
HRESULT TrellanPlugin::GetFileList(wchar_t* buffer, std::uint64_t* size) {
    if (size == nullptr) return E_POINTER;
    std::uint64_t needed = 1;
    for (const std::wstring& file : PluginFiles)
        if (!file.empty()) needed += file.size() + 1;
    // Tested before the buffer is, so a caller may pass null with a size of 0 to learn the size
    // needed.
    if (needed > *size) {
        *size = needed;
        return zorv::ZORV_E_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return E_INVALIDARG;
    // Supplies the terminating zeros, since the copies below carry only the characters.
    std::memset(buffer, 0, needed * sizeof(wchar_t));
    wchar_t* next = buffer;
    for (const std::wstring& file : PluginFiles) {
        if (file.empty()) continue;
        std::memcpy(next, file.c_str(), file.size() * sizeof(wchar_t));
        next += file.size() + 1;
    }
    *size = needed;
    return S_OK;
}

void* TrellanPlugin::DeletingDestructor(unsigned int flags) {
    DetachFromHost();
    // False while check threads still use the object: it stays allocated, and the last thread to
    // finish deletes it.
    if (!checks_.ReleasedByHost(flags)) return this;
    return zorv::BaseZorvPlugin::DeletingDestructor(flags);
}

bool TrellanPlugin::StartCheckThread() {
    // The thread holds its own reference to this module and drops it only as it
    // exits, so the host may free the library while a check still runs.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&TrellanPlugin::UpdateCheckThreadProc), &module))
        return false;
    // Counted before the thread exists; otherwise a quick check could sign off uncounted, or a
    // release by the host could free the object under it.
    checks_.ThreadStarting();
    // _beginthreadex rather than _beginthread: the thread ends with
    // FreeLibraryAndExitThread, which skips the runtime's _endthread, so the
    // handle would never be closed; here it is closed at once.
    const auto thread = _beginthreadex(nullptr, 0, &TrellanPlugin::UpdateCheckThreadProc, this, 0, nullptr);
    if (thread != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(thread));
        return true;
    }
    // No thread will sign off or drop the module reference, so both are undone here.
    checks_.ThreadNotStarted();
    FreeLibrary(module);
    return false;
}

unsigned __stdcall TrellanPlugin::UpdateCheckThreadProc(void* argument) {
    auto* plugin = static_cast<TrellanPlugin*>(argument);
    bool told = false;
    try {
        // Declared inside the try block so that this thread's hold on the handler ends before the
        // object may be deleted below.
        const auto handler = std::make_shared<UpdateCheckHandler>(plugin);
        const std::weak_ptr<update_check::UpdateCheckDelegate> listener = handler;
        update_check::StartUpdateCheck(std::wstring(), listener);
        // A thread that joined a running check returns at once; its handler must
        // live, and the object with it, until that check's thread has told it.
        handler->WaitForOutcome();
        told = true;
    } catch (...) {
        // Out of memory before the check could start or be joined.
    }
    if (plugin != nullptr) {
        // Must precede CheckThreadFinished, which may delete the object and checks_ with it.
        if (!told) plugin->checks_.ThreadEndedUntold();
        plugin->CheckThreadFinished();
    }
    HMODULE module = nullptr;
    // This lookup adds no reference; the one dropped next is the one StartCheckThread took.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&TrellanPlugin::UpdateCheckThreadProc), &module);
    FreeLibraryAndExitThread(module, 0);
}

void TrellanPlugin::CheckThreadFinished() {
    // The base version is called directly, as this class's override would detach and report the
    // host's release a second time. The object must not be touched afterwards.
    if (const std::optional<unsigned> deleteFlags = checks_.ThreadFinished())
        zorv::BaseZorvPlugin::DeletingDestructor(*deleteFlags);
}

std::wstring TrellanPlugin::UpdaterPathText() const {
    zorv::PluginLockGuard lock(updaterLock_);
    return UpdaterPath;
}

std::wstring TrellanPlugin::AppStatusText(const char* key) const {
    zorv::PluginLockGuard lock(statusLock_);
    return AppStatusSet.GetString(key);
}

}  // namespace trellan
