#include "PluginIdentity.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Formatting.h"
#include "PluginLibrary.h"
#include "SystemLibrary.h"

namespace zorvhost {

namespace {

// The library id of TrellanPlugin, {93777D83-288C-4306-8DBD-652E66F2290E}.
constexpr GUID kTrellanPluginId = {0x93777D83, 0x288C, 0x4306, {0x8D, 0xBD, 0x65, 0x2E, 0x66, 0xF2, 0x29, 0x0E}};

std::string VersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t patch, std::uint32_t tweak) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
           std::to_string(tweak);
}

template <class Fn>
Fn VersionFunction(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The file version of the DLL's version resource. VERSION.dll is no known
// DLL, so it is loaded from System32 by its full path at run time rather
// than imported: an import would be looked for beside zorvhost.exe first,
// where a planted VERSION.dll would run with zorvhost's (often elevated)
// rights.
std::optional<std::string> FileVersion(const wchar_t* path) {
    LoadedLibrary versionDll;
    versionDll.reset(host_abi::LoadSystemLibrary(L"version.dll"));
    if (!versionDll.get()) return std::nullopt;
    const auto infoSize = VersionFunction<decltype(&GetFileVersionInfoSizeW)>(versionDll.get(),
                                                                              "GetFileVersionInfoSizeW");
    const auto info = VersionFunction<decltype(&GetFileVersionInfoW)>(versionDll.get(), "GetFileVersionInfoW");
    const auto query = VersionFunction<decltype(&VerQueryValueW)>(versionDll.get(), "VerQueryValueW");
    if (!infoSize || !info || !query) return std::nullopt;
    DWORD handle = 0;
    const DWORD size = infoSize(path, &handle);
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!info(path, 0, size, block.data()) || !query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr)
        return std::nullopt;
    return VersionText(fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                       fixed->dwFileVersionLS & 0xFFFF);
}

// A text that the plug-in hands out through a size-negotiating slot; a list
// of texts comes back with its zeros turned into "; ".
std::wstring QueryText(host_abi::PluginObject* plugin, host_abi::Slot slot) {
    const auto query = host_abi::SlotOf<host_abi::TextQueryFn>(plugin, slot);
    std::uint64_t size = 0;
    // The call without a buffer asks for the size, which is used below as a count of wchar_t, not
    // bytes.
    query(plugin, nullptr, &size);
    // The limit keeps a senseless size from causing a huge allocation; the caller sees an empty
    // text, as it does for a failed query.
    if (size == 0 || size > 65536) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size), L'\0');
    if (FAILED(query(plugin, buffer.data(), &size))) return std::wstring();
    std::wstring text;
    // Stops at an empty text, the end mark of a list. In "a.dll\0b.dll\0\0" the texts start at 0
    // and 6, and the zero at 12 ends the loop, giving "a.dll; b.dll".
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0'; at += std::wcslen(&buffer[at]) + 1) {
        text += (text.empty() ? L"" : L"; ") + std::wstring(&buffer[at]);
    }
    return text;
}

// Ignores case, as Windows file names do. The size test comes first because a longer end would put
// the pointer before the text.
bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The first call counts the terminating zero and the second does not: for C:\a.dll they return 9
// and 8, so the resize drops the zero. If the size cannot be had, the path is shown as given.
std::wstring FullPath(const wchar_t* path) {
    const DWORD units = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (units == 0) return path;
    std::wstring full(units, L'\0');
    const DWORD written = GetFullPathNameW(path, units, full.data(), nullptr);
    full.resize(written);
    return full;
}

}  // namespace

bool DiagnosePlugin(DiagnosisReport* report, const wchar_t* path, bool updaterKeysPresent) {
    const std::wstring fullPath = FullPath(path);
    Finding finding{Verdict::Problem,
                    "plugin",
                    "plug-in " + Utf8FromWide(fullPath),
                    "",
                    "",
                    {TextField("path", std::wstring_view(fullPath))}};
    const std::optional<std::string> fileVersion = FileVersion(path);
    const std::string resource = fileVersion ? "its version resource says " + *fileVersion
                                             : "it has no version resource";
    if (fileVersion) finding.fields.push_back(TextField("fileVersion", *fileVersion));

    if (!updaterKeysPresent) {
        // Creating the plug-in would create the updater's missing keys: it is loaded only.
        LoadedLibrary library;
        library.reset(LoadLibraryW(path));
        if (!library.get()) {
            const DWORD code = GetLastError();
            finding.text = "cannot be loaded, " + WindowsErrorText(code);
            finding.action = "see zorvhost PLUGIN.dll for the cause; copy TrellanPlugin.dll from the release package";
            report->Add(finding);
            return false;
        }
        const bool exported = GetProcAddress(library.get(), host_abi::kQueryLibraryExport) != nullptr;
        finding.verdict = exported ? Verdict::Warning : Verdict::Problem;
        finding.text = std::string("loads") +
                       (exported ? ", exports QueryLibrary" : ", but has no QueryLibrary export") + " and " + resource +
                       "; not created, since the plug-in creates the updater's keys found missing above when it is "
                       "created: its identity is not asked";
        if (!exported) finding.action = "copy TrellanPlugin.dll from the release package";
        report->Add(finding);
        return exported;
    }

    LoadedLibrary library;
    PluginReference plugin;
    if (const std::optional<LoadFailure> failure = LoadPlugin(path, 1, &library, &plugin)) {
        finding.text = failure->reason + (failure->code ? ", " + WindowsErrorText(failure->code) : std::string());
        finding.action = "copy TrellanPlugin.dll from the release package; zorvhost PLUGIN.dll explains a load failure";
        report->Add(finding);
        return false;
    }
    host_abi::PluginObject* self = plugin.get();
    GUID libraryId{};
    host_abi::SlotOf<host_abi::GuidFn>(self, host_abi::kGetLibraryId)(self, &libraryId);
    std::uint32_t version[4] = {};
    host_abi::SlotOf<host_abi::VersionFn>(self, host_abi::kGetVersion)(self, version);
    const std::wstring name = QueryText(self, host_abi::kGetName);
    const std::wstring files = QueryText(self, host_abi::kGetFileList);
    plugin.Release();

    const std::string versionText = VersionText(version[0], version[1], version[2], version[3]);
    finding.fields.push_back(TextField("libraryId", GuidText(libraryId)));
    finding.fields.push_back(TextField("name", std::wstring_view(name)));
    finding.fields.push_back(TextField("version", versionText));
    finding.fields.push_back(TextField("fileList", std::wstring_view(files)));
    finding.verdict = Verdict::Ok;
    finding.text = "\"" + Utf8FromWide(name) + "\" " + versionText + ", library id " + GuidText(libraryId) +
                   ", file list " + Utf8FromWide(files) + "; " + resource + "; created and released, no command sent";
    if (!IsEqualGUID(libraryId, kTrellanPluginId)) {
        finding.verdict = Verdict::Warning;
        finding.text += "; this is not TrellanPlugin, whose library id is " + GuidText(kTrellanPluginId);
    } else if (fileVersion && *fileVersion != versionText) {
        finding.verdict = Verdict::Warning;
        finding.text += "; the version resource and the plug-in's own version differ";
    } else if (!files.empty() && files.find(L';') == std::wstring::npos && !EndsWith(fullPath, files)) {
        finding.verdict = Verdict::Warning;
        finding.text += "; the host looks for it at <plug-in folder>" + Utf8FromWide(files) +
                        ", which this path does not end in";
    }
    report->Add(finding);
    return true;
}

}  // namespace zorvhost
