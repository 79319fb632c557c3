/*
 * Loads a plug-in DLL, has its QueryLibrary export make the plug-in, and turns a failure of either
 * step into a sentence and a Windows code. LoadPlugin fills two holders owned by the caller. The
 * DLL must outlast the plug-in, whose Release is called while it goes away, so declare the
 * LoadedLibrary before the PluginReference. SystemMessage and WindowsErrorText word an error code
 * by itself and keep no state.
 */
#include "PluginLibrary.h"

#include <memory>

#include "Formatting.h"

namespace zorvhost {

// Needs a plug-in to be held, which the destructor and reset check first. The pointer is cleared
// before the call, so the destructor cannot release it a second time.
std::uint32_t PluginReference::Release() {
    host_abi::PluginObject* plugin = plugin_;
    plugin_ = nullptr;
    return host_abi::SlotOf<host_abi::CountFn>(plugin, host_abi::kRelease)(plugin);
}

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t* buffer) const noexcept { LocalFree(buffer); }
};

// LoadLibraryW's codes say little by themselves: ERROR_MOD_NOT_FOUND stands
// both for the DLL and for a DLL that it imports, so the file is looked at.
std::string LoadLibraryCause(const wchar_t* path, DWORD code) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return "the file does not exist";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a DLL";
    switch (code) {
        case ERROR_MOD_NOT_FOUND:
            return "the file exists, but a DLL that it needs is missing";
        case ERROR_BAD_EXE_FORMAT:
            return "it is not a 64-bit Windows DLL";
        default:
            return "Windows could not load it";
    }
}

}  // namespace

std::optional<LoadFailure> LoadPlugin(const wchar_t* path, std::uint32_t hostType, LoadedLibrary* library,
                                      PluginReference* plugin) {
    const std::string shownPath = Utf8FromWide(path);
    library->reset(LoadLibraryW(path));
    if (!library->get()) {
        // Read at once: LoadLibraryCause calls GetFileAttributesW, which can overwrite the
        // thread's last error.
        const DWORD code = GetLastError();
        return LoadFailure{"cannot load " + shownPath + ": " + LoadLibraryCause(path, code), code};
    }
    const auto queryLibrary = reinterpret_cast<host_abi::QueryLibraryFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library->get(), host_abi::kQueryLibraryExport)));
    if (!queryLibrary) {
        const DWORD code = GetLastError();
        return LoadFailure{shownPath + " is not a plug-in: it has no QueryLibrary export", code};
    }
    plugin->reset(queryLibrary(hostType));
    // On this failure the DLL stays loaded in *library until the caller's holder frees it, and
    // code keeps its default 0.
    if (!plugin->get()) {
        return LoadFailure{"QueryLibrary returned null: " + shownPath + " made no plug-in for host type " +
                           std::to_string(hostType)};
    }
    return std::nullopt;
}

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast; LocalFree must free it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    if (length == 0 || buffer == nullptr) return {};
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // Inserts are left unexpanded (they could read arguments that are not
    // there); the one that the load errors carry is the file's name.
    for (std::size_t at = text.find(L"%1"); at != std::wstring::npos; at = text.find(L"%1", at)) {
        // The new words hold no "%1", so searching again from the same place cannot loop forever.
        text.replace(at, 2, L"the file");
    }
    return Utf8FromWide(text);
}

std::string WindowsErrorText(DWORD code) {
    const std::string message = SystemMessage(code);
    return "Windows error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace zorvhost
