/*
 * Reads a registry value raw, with its type and bytes, and words it for people and for JSON.
 * ReadStoredValue fills a StoredValue; StoredText and StoredFields both look at its status first
 * and then choose text, number or hex bytes by its type. The helpers that take the data apart do
 * not look at the status, so it has to be checked before they are called.
 */
#include "StoredValue.h"

#include <cstdio>
#include <cstring>

#include "Formatting.h"
#include "PluginLibrary.h"

namespace zorvhost {

StoredValue ReadStoredValue(HKEY key, const wchar_t* name) {
    StoredValue value;
    DWORD bytes = 0;
    // Without a buffer the call reports just the type and size and succeeds; a missing value ends
    // here with ERROR_FILE_NOT_FOUND and skips the loop.
    value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &bytes);
    // ERROR_MORE_DATA: the value grew after its size was asked; the read is made again.
    while (value.status == ERROR_SUCCESS || value.status == ERROR_MORE_DATA) {
        value.data.resize(bytes);
        value.status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &bytes);
        if (value.status == ERROR_SUCCESS) {
            // Cuts the data to what was read, as the value may have shrunk since its size was
            // asked.
            value.data.resize(bytes);
            break;
        }
    }
    return value;
}

std::string TypeName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_DWORD_BIG_ENDIAN:
            return "REG_DWORD_BIG_ENDIAN";
        case REG_LINK:
            return "REG_LINK";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "type " + std::to_string(type);
    }
}

std::wstring StoredString(const StoredValue& value) {
    // Registry text need not end in a zero or fill whole characters: 5 bytes give 2 characters,
    // and the odd byte is dropped. Of a REG_MULTI_SZ holding "a" and "b", "a" is kept.
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
    const std::size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}

namespace {

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A REG_DWORD whose data is not 4 bytes long fails this test and is shown as hex bytes.
bool IsDword(const StoredValue& value) { return value.type == REG_DWORD && value.data.size() == sizeof(DWORD); }

DWORD DwordOf(const StoredValue& value) {
    DWORD number = 0;
    std::memcpy(&number, value.data.data(), sizeof number);
    return number;
}

std::string DataText(const StoredValue& value) {
    if (IsText(value.type)) return "\"" + Utf8FromWide(StoredString(value)) + "\"";
    if (IsDword(value)) {
        const DWORD number = DwordOf(value);
        return std::to_string(number) + " (" + ResultText(number) + ")";
    }
    if (value.data.empty()) return "(no data)";
    std::string hex;
    for (const std::uint8_t byte : value.data) {
        if (!hex.empty()) hex += ' ';
        hex += Hex(&byte, 1);
    }
    return hex;
}

}  // namespace

std::string StoredText(const StoredValue& value) {
    if (value.status == ERROR_FILE_NOT_FOUND) return "absent";
    if (!value.Present()) {
        return "unreadable, Windows error " + std::to_string(value.status) + ": " +
               SystemMessage(static_cast<DWORD>(value.status));
    }
    return TypeName(value.type) + " " + DataText(value);
}

std::vector<FindingField> StoredFields(const StoredValue& value) {
    // Covers absent and unreadable values alike; null stands here as bare JSON, not as quoted
    // text.
    if (!value.Present()) return {{"type", "null"}, {"data", "null"}};
    std::vector<FindingField> fields{TextField("type", TypeName(value.type))};
    if (IsText(value.type)) {
        fields.push_back(TextField("data", std::wstring_view(StoredString(value))));
    } else if (IsDword(value)) {
        fields.push_back(NumberField("data", DwordOf(value)));
    } else {
        fields.push_back(TextField("data", Hex(value.data.data(), value.data.size())));
    }
    return fields;
}

}  // namespace zorvhost
