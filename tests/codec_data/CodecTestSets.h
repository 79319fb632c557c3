#pragma once
// The value sets that the codec is measured and tested with: the benchmarks
// time them, the allocation test counts what reading them costs.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Service/ServiceSDK/TavroValueSet.h"

namespace codec_test_sets {

inline zorv::wstring16 Widen(const std::string& text) { return zorv::wstring16(text.begin(), text.end()); }

inline std::string Numbered(const char* prefix, int number, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, number);
    return text;
}

// A request of two entries whose texts are short enough to be read into the
// set itself.
inline zorv::TavroValueSet Request() {
    zorv::TavroValueSet set;
    set.SetString("Cmd", W16("GetUpdateInfo"));
    set.SetString("App", W16("VELTRANE"));
    return set;
}

// The reply to a check that found updates for 50 applications: 53 entries,
// one nested set.
inline zorv::TavroValueSet KeyedStatus() {
    zorv::TavroValueSet set;
    zorv::TavroValueSet* updates = set.AddValueSet("S_OK");
    for (int index = 1; index <= 50; ++index) {
        const std::string version = "4." + std::to_string(index % 7) + "." + std::to_string(index) + ".0";
        updates->SetString(Numbered("TrellanApp", index, 2), Widen(version));
    }
    set.SetString("UpdateCheck", W16("UpdateAvailable"));
    set.SetValue("IsCritical", zorv::TavroValueSet::ZorvValue(std::uint8_t{1}));
    return set;
}

// 10,000 entries, a third each WString, Int32 and Byte.
inline zorv::TavroValueSet Flat() {
    zorv::TavroValueSet set;
    for (int index = 1; index <= 10000; ++index) {
        const std::string key = Numbered("key", index, 5);
        switch (index % 3) {
            case 0:
                set.SetString(key, Widen("Version 4.2." + std::to_string(index)));
                break;
            case 1:
                set.SetValue(key, zorv::TavroValueSet::ZorvValue(std::int32_t{index * 7919}));
                break;
            default:
                set.SetValue(key, zorv::TavroValueSet::ZorvValue(static_cast<std::uint8_t>(index)));
                break;
        }
    }
    return set;
}

}  // namespace codec_test_sets
