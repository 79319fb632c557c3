#pragma once
// A value set's entries as key and text, so that a whole notification or
// reply compares at once.
#include <map>
#include <string>

#include "Service/ServiceSDK/TavroValueSet.h"

std::map<std::string, std::wstring> Texts(const zorv::TavroValueSet& set);
