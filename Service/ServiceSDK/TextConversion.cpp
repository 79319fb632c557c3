#include "Service/ServiceSDK/TextConversion.h"

#include <windows.h>

#include <climits>

namespace zorv {

std::wstring WidenThreadAnsi(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return std::wstring();
    const int count = static_cast<int>(text.size());
    // The first call only measures. With an explicit count, no terminating zero is counted or
    // written.
    const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), count, nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), count, wide.data(), units);
    return wide;
}

std::string SystemErrorMessage(unsigned long code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return std::string();
    std::string message(buffer, length);
    LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string NarrowToKey(std::wstring_view text) {
    std::string key(text.size(), '\0');
    // Distinct texts can collide: U+0141 and U+0041 both become byte 0x41.
    for (std::size_t i = 0; i < text.size(); ++i) key[i] = static_cast<char>(text[i] & 0xFF);
    return key;
}

}  // namespace zorv
