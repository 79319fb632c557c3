/*
 * Copies a value set into a map ordered by key; of repeated keys, the last entry's text stays.
 */
#include "ValueSetTexts.h"

using namespace zorv;

std::map<std::string, std::wstring> Texts(const TavroValueSet& set) {
    std::map<std::string, std::wstring> texts;
    for (const auto& entry : set.Entries()) texts[std::string(entry.key)] = entry.value.GetText();
    return texts;
}
