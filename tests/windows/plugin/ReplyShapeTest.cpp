// The shape of what each application is told, alone: which shape a request
// gets, and every reply and notification written in each shape, entry by
// entry with its value's type, as each application reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/ReplyShape.h"
#include "TestText.h"

using namespace zorv;
using trellan::ClientUpdates;
using trellan::ReplyShape;

namespace {

struct RequestCase {
    const char* name;
    bool hasRequest;
    std::optional<std::wstring> app;  // no "App" entry when empty
    bool lumora;
};

const RequestCase kRequestCases[] = {
    {"Lumora", true, L"Lumora", true},
    {"LumoraInSmallLetters", true, L"lumora", true},
    {"LumoraInCapitals", true, L"LUMORA", true},
    {"Veltrane", true, L"VELTRANE", false},
    {"LumoraWithMore", true, L"Lumora2", false},
    {"OtherApplication", true, L"Orbis", false},
    {"EmptyApp", true, L"", false},
    {"NoApp", true, std::nullopt, false},
    {"NoRequest", false, std::nullopt, false},
};

class ReplyShapeRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReplyShapeRequestTest, OnlyLumoraIsAnsweredInLines) {
    const RequestCase& c = GetParam();
    TavroValueSet request;
    if (c.app) request.SetString("App", *c.app);
    const ReplyShape shape = ReplyShape::ForRequest(c.hasRequest ? &request : nullptr);
    EXPECT_EQ(shape.IsLumora(), c.lumora);
    EXPECT_STREQ(shape.LogName(), c.lumora ? L"LUMORA" : L"VELTRANE");
}

INSTANTIATE_TEST_SUITE_P(Requests, ReplyShapeRequestTest, ::testing::ValuesIn(kRequestCases), RowName());

// A value set as one line: each entry as key=value in the set's order, a text
// quoted, a number with its type, a nested set in braces.
std::string Render(const TavroValueSet& set) {
    std::string line;
    for (const auto& entry : set.Entries()) {
        if (!line.empty()) line += "; ";
        line += std::string(entry.key) + "=";
        const TavroValueSet::ZorvValue& value = entry.value;
        switch (value.GetType()) {
            case ValueType::WString:
                line += "\"" + ToUtf8(value.GetText()) + "\"";
                break;
            case ValueType::Byte:
                line += "byte " + std::to_string(value.GetData()[0]);
                break;
            case ValueType::Int32: {
                std::uint32_t number = 0;
                std::memcpy(&number, value.GetData(), sizeof number);
                line += "int32 " + std::to_string(number);
                break;
            }
            case ValueType::ValueSet:
                line += "{" + Render(*value.GetValueSet()) + "}";
                break;
            default:
                line += "type " + std::to_string(static_cast<int>(value.GetType()));
        }
    }
    return line;
}

enum class Put { BeginCheck, UpdateAvailable, UpdateInfo, NoUpdate };

struct ReplyCase {
    const char* name;
    bool lumora;
    Put put;
    bool critical;
    std::uint32_t lastChecked;
    std::string reply;
    std::wstring logged;  // what PutUpdateInfo's log line names
};

// The clients with updates that every row's updates hold, and the stored bits.
constexpr std::uint32_t kAvailable = 6;
const char* const kKeyedUpdates = "S_OK={Alpha=\"2.0.0.1\"; Beta=\"3.1\"}";
const std::wstring kUpdateList = L"Alpha,2.0.0.1,Beta,3.1";

const ReplyCase kReplyCases[] = {
    {"VeltraneBeginCheck", false, Put::BeginCheck, false, 0, "UpdateCheck=\"BeginUpdateCheck\"", L""},
    {"LumoraBeginCheck", true, Put::BeginCheck, false, 0, "TrellanPlugin=\"UpdateCheck,BeginUpdateCheck\"", L""},
    {"VeltraneCriticalUpdateAvailable", false, Put::UpdateAvailable, true, 0,
     std::string("IsCritical=byte 1; ") + kKeyedUpdates + "; UpdateCheck=\"UpdateAvailable\"", L""},
    {"VeltraneUpdateAvailable", false, Put::UpdateAvailable, false, 0,
     std::string("IsCritical=byte 0; ") + kKeyedUpdates + "; UpdateCheck=\"UpdateAvailable\"", L""},
    {"LumoraUpdateAvailable", true, Put::UpdateAvailable, true, 0,
     "TrellanPlugin=\"UpdateCheck,UpdateAvailable,Alpha,2.0.0.1,Beta,3.1\"", L""},
    {"VeltraneUpdateInfo", false, Put::UpdateInfo, true, 0,
     std::string("IsCritical=byte 1; ") + kKeyedUpdates + "; UpdateAvailable=int32 6", L"UpdateAvailable"},
    {"LumoraUpdateInfo", true, Put::UpdateInfo, false, 0, "TrellanPlugin=\"S_OK,Alpha,2.0.0.1,Beta,3.1\"",
     L"S_OK,Alpha,2.0.0.1,Beta,3.1"},
    {"VeltraneNoUpdate", false, Put::NoUpdate, false, 1000, "No update=int32 1000", L""},
    {"LumoraNoUpdate", true, Put::NoUpdate, false, 1000, "TrellanPlugin=\"No update,1000\"", L""},
    // A check after 2038 has a time past the signed 32-bit range: Veltrane
    // reads the 32 bits, Lumora the unsigned decimal.
    {"VeltraneNoUpdateAfter2038", false, Put::NoUpdate, false, 4'000'000'000u, "No update=int32 4000000000", L""},
    {"LumoraNoUpdateAfter2038", true, Put::NoUpdate, false, 4'000'000'000u, "TrellanPlugin=\"No update,4000000000\"",
     L""},
};

class ReplyShapeTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyShapeTest, WritesWhatTheApplicationReads) {
    const ReplyCase& c = GetParam();
    const ReplyShape shape = c.lumora ? ReplyShape::Lumora() : ReplyShape::Veltrane();
    ClientUpdates updates;
    updates.set.SetString("Alpha", L"2.0.0.1");
    updates.set.SetString("Beta", L"3.1");
    updates.list = kUpdateList;
    updates.critical = c.critical;
    TavroValueSet reply;
    std::wstring logged;
    switch (c.put) {
        case Put::BeginCheck:
            shape.PutTopic(&reply, "UpdateCheck", L"BeginUpdateCheck");
            break;
        case Put::UpdateAvailable:
            shape.PutUpdateAvailable(&reply, updates);
            break;
        case Put::UpdateInfo:
            logged = shape.PutUpdateInfo(&reply, updates, kAvailable);
            break;
        case Put::NoUpdate:
            shape.PutNoUpdate(&reply, c.lastChecked);
            break;
    }
    EXPECT_EQ(Render(reply), c.reply);
    EXPECT_EQ(logged, c.logged);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyShapeTest, ::testing::ValuesIn(kReplyCases), RowName());

}  // namespace
