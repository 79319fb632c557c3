#include "BenchRegistry.h"

#include <cwchar>

#include "UpdaterRegistry.h"

namespace bench_registry {

namespace {

std::wstring Numbered(const wchar_t* prefix, std::size_t number) {
    wchar_t text[32];
    // Five padded digits keep text order equal to number order up to 99999.
    _snwprintf(text, sizeof(text) / sizeof(text[0]), L"%s%05u", prefix, static_cast<unsigned>(number));
    text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
    return text;
}

}  // namespace

void WriteNewerClients(std::size_t count, DWORD updateAvailable, DWORD lastChecked, NameOrder order) {
    test_registry::ResetUpdateKey();
    test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", updateAvailable);
    test_registry::SetDword(test_registry::kUpdateKey, L"LastChecked", lastChecked);
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t nameNumber = order == NameOrder::LikeKeys ? index : count - 1 - index;
        test_registry::AddClient(Numbered(L"CLIENT", index), Numbered(L"Client ", nameNumber), L"1.0.0.0", L"1.0.1.0",
                                 1);
    }
}

void WriteMissingFrontEnd() {
    test_registry::SetString(test_registry::kUpdateKey, L"path", L"C:\\TrellanBench\\Tavro\\TavroUpdate.exe");
    test_registry::SetString(test_registry::kUpdateKey, L"version", L"9.9.9.9");
}

void Clear() { test_registry::ResetUpdateKey(); }

}  // namespace bench_registry
