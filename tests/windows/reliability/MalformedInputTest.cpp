// Bad input from the host through the DLL's message entry: every message gets
// its own defined result, nothing it carries crashes the process, and a
// malformed payload is dropped whole (not kept up to the fault).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "HostRecorder.h"
#include "HostRuntimeHeap.h"
#include "LoadedPlugin.h"
#include "MessageBytes.h"
#include "PluginRequests.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"

using namespace zorv;

namespace {

using Bytes = std::vector<std::uint8_t>;

using host_abi::kTagBlob;
using host_abi::kTagByte;
using host_abi::kTagInt32;
using host_abi::kTagValueSet;
using host_abi::kTagWString;
constexpr std::uint8_t kRequest = host_abi::kRequestMessage;
constexpr std::uint8_t kPost = host_abi::kPostMessage;
// A payload nested exactly this deep is still read; one level more and the whole payload is
// dropped.
constexpr int kNestingBound = host_abi::kMaxNestingDepth;

// A message through the plug-in's message entry, by slot as the host calls it.
HRESULT ProcessMessage(host_abi::PluginObject* plugin, const std::uint8_t* message, std::uint64_t length,
                       std::uint8_t** reply, std::uint64_t* replyLength) {
    return host_abi::SlotOf<host_abi::ProcessMessageFn>(plugin, host_abi::kProcessMessage)(plugin, nullptr, message,
                                                                                           length, reply, replyLength);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void PutLittleEndian32(Bytes* bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<std::uint8_t>(value >> shift));
}

// One entry whose declared data length may differ from the data that follows.
Bytes Entry(const std::string& key, std::uint8_t tag, std::uint32_t declaredLength, const Bytes& data) {
    // An entry is one byte of key length, the key, the tag, four bytes of data length and the
    // data, which makes the 6 fixed bytes reserved here. The key length is cast to a byte, so a
    // key may have at most 255 characters. "Cmd" with 26 bytes of text takes 35 bytes.
    Bytes entry;
    entry.reserve(6 + key.size() + data.size());
    entry.push_back(static_cast<std::uint8_t>(key.size()));
    entry.insert(entry.end(), key.begin(), key.end());
    entry.push_back(tag);
    PutLittleEndian32(&entry, declaredLength);
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}

// Two bytes per unit, low byte first and without a terminator, so "Lumora" gives 12 bytes.
Bytes Utf16(const std::wstring& text) {
    Bytes bytes;
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

Bytes TextEntry(const std::string& key, const std::wstring& text) {
    const Bytes data = Utf16(text);
    return Entry(key, kTagWString, static_cast<std::uint32_t>(data.size()), data);
}

Bytes NestedIn(const std::string& key, const Bytes& inner) {
    return Entry(key, kTagValueSet, static_cast<std::uint32_t>(inner.size()), inner);
}

// levels nested sets, one inside the other, the innermost holding "A" = Int32 1.
Bytes Nesting(int levels) {
    // This innermost entry takes 11 bytes and each wrapper 7: key length, 'N', tag and a four-byte
    // length. The wrappers are written from the outside in, each declaring what lies inside it, so
    // Nesting(2) declares 18, then 11, and is 25 bytes long. Working out the lengths avoids
    // copying the inner bytes again at every level, which matters at a hundred thousand levels.
    const Bytes innermost = Entry("A", kTagInt32, 4, {1, 0, 0, 0});
    const std::size_t wrapperSize = 1 + 1 + 5;
    Bytes bytes;
    bytes.reserve(levels * wrapperSize + innermost.size());
    for (int level = levels; level >= 1; --level) {
        bytes.insert(bytes.end(), {1, 'N', kTagValueSet});
        PutLittleEndian32(&bytes, static_cast<std::uint32_t>(innermost.size() + (level - 1) * wrapperSize));
    }
    bytes.insert(bytes.end(), innermost.begin(), innermost.end());
    return bytes;
}

// The payload starts at byte 32, after a header that is zero except for the type in byte 0 and the
// 4 in byte 1.
Bytes Message(std::uint8_t type, const Bytes& payload) {
    Bytes message(32 + payload.size(), 0);
    message[0] = type;
    message[1] = 4;
    std::copy(payload.begin(), payload.end(), message.begin() + 32);
    return message;
}

// The first three outcomes leave the reply pointers alone, and the other four come with a reply
// set. ExpectOutcome needs a branch for each value: a new one without it lands in the default case
// and fails.
enum class Outcome {
    Refused,               // E_INVALIDARG, no reply
    PostTaken,             // 0, no reply
    TypeNotHandled,        // 0xA0800005, no reply
    UnknownCommand,        // 0xA0800010 with the "Unknown Command" reply
    VeltraneInfo,          // GetUpdateInfo answered for Veltrane
    LumoraInfo,            // GetUpdateInfo answered for Lumora
    LaunchUpdaterNoApp,    // LaunchUpdater answered that no App was named
};

struct Case {
    std::string name;
    Bytes message;
    Outcome outcome;
};

// A request with this entry and no App is answered for Veltrane. Many cases below rest on that:
// VeltraneInfo means that the payload was accepted although it names no App, and UnknownCommand
// means that it was dropped along with its Cmd.
const Bytes kGetUpdateInfo = TextEntry("Cmd", L"GetUpdateInfo");
const Bytes kLumora = TextEntry("App", L"Lumora");

std::vector<Case> MalformedCases() {
    std::vector<Case> cases;
    auto add = [&cases](std::string name, Bytes message, Outcome outcome) {
        cases.push_back({std::move(name), std::move(message), outcome});
    };

    // The command entry comes first in the bytes, so a cut inside the entry
    // after it shows whether the reader kept what it had read before the fault.
    const Bytes request = Message(kRequest, Concat({kGetUpdateInfo, kLumora}));
    const std::size_t commandEnd = 32 + kGetUpdateInfo.size();
    for (std::size_t length = 0; length <= request.size(); ++length) {
        Outcome outcome = Outcome::UnknownCommand;
        if (length < 32) outcome = Outcome::Refused;
        if (length == commandEnd) outcome = Outcome::VeltraneInfo;
        if (length == request.size()) outcome = Outcome::LumoraInfo;
        add("request cut to " + std::to_string(length) + " bytes",
            Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length)), outcome);
    }
    const Bytes post = Message(kPost, Concat({kGetUpdateInfo, kLumora}));
    for (std::size_t length = 0; length < 32; ++length)
        add("post cut to " + std::to_string(length) + " bytes",
            Bytes(post.begin(), post.begin() + static_cast<std::ptrdiff_t>(length)), Outcome::Refused);

    for (int tag = 0; tag <= 255; ++tag) {
        const bool valid = (tag >= 1 && tag <= 7) || tag == kTagWString;
        if (tag == kTagValueSet) continue;  // one byte is no nested set; valid nesting is below
        add("tag " + std::to_string(tag),
            Message(kRequest, Concat({kGetUpdateInfo, Entry("X", static_cast<std::uint8_t>(tag), 1, {0x41})})),
            valid ? Outcome::VeltraneInfo : Outcome::UnknownCommand);
    }
    add("empty nested set", Message(kRequest, Concat({kGetUpdateInfo, NestedIn("N", {})})), Outcome::VeltraneInfo);

    for (const std::uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFAu, 0x80000000u}) {
        for (const std::uint8_t tag : {kTagBlob, kTagWString, kTagValueSet}) {
            const Bytes huge = Entry("X", tag, length, {1, 2, 3, 4});
            const std::string what = "tag " + std::to_string(tag) + " with length " + std::to_string(length);
            add(what, Message(kRequest, Concat({kGetUpdateInfo, huge})), Outcome::UnknownCommand);
            add("nested " + what, Message(kRequest, Concat({kGetUpdateInfo, NestedIn("N", huge)})),
                Outcome::UnknownCommand);
        }
    }

    const std::string longestKey(255, 'k');
    add("key of 255 bytes", Message(kRequest, Concat({kGetUpdateInfo, Entry(longestKey, kTagInt32, 4, {7, 0, 0, 0})})),
        Outcome::VeltraneInfo);
    add("key of 255 bytes cut short", Message(kRequest, Concat({kGetUpdateInfo, Bytes{255}, Bytes(200, 'k')})),
        Outcome::UnknownCommand);

    add("nesting at the bound", Message(kRequest, Concat({kGetUpdateInfo, Nesting(kNestingBound)})),
        Outcome::VeltraneInfo);
    add("nesting one past the bound", Message(kRequest, Concat({kGetUpdateInfo, Nesting(kNestingBound + 1)})),
        Outcome::UnknownCommand);
    add("nesting a hundred thousand deep", Message(kRequest, Concat({kGetUpdateInfo, Nesting(100000)})),
        Outcome::UnknownCommand);

    add("Cmd twice, GetUpdateInfo last",
        Message(kRequest, Concat({TextEntry("Cmd", L"LaunchUpdater"), kGetUpdateInfo})), Outcome::VeltraneInfo);
    add("Cmd twice, LaunchUpdater last",
        Message(kRequest, Concat({kGetUpdateInfo, TextEntry("Cmd", L"LaunchUpdater")})), Outcome::LaunchUpdaterNoApp);
    add("App twice, VELTRANE last", Message(kRequest, Concat({kGetUpdateInfo, kLumora, TextEntry("App", L"VELTRANE")})),
        Outcome::VeltraneInfo);

    Bytes lumoraAndZero = Utf16(L"Lumora");
    lumoraAndZero.push_back(0);
    Bytes lumoraAndHalfUnit = Utf16(L"Lumora");
    lumoraAndHalfUnit.push_back(0x41);
    Bytes commandAndZero = Utf16(L"GetUpdateInfo");
    commandAndZero.push_back(0);
    add("App of 13 bytes ending in a zero byte",
        Message(kRequest, Concat({kGetUpdateInfo, Entry("App", kTagWString, 13, lumoraAndZero)})), Outcome::LumoraInfo);
    add("App of 13 bytes ending in a half unit",
        Message(kRequest, Concat({kGetUpdateInfo, Entry("App", kTagWString, 13, lumoraAndHalfUnit)})),
        Outcome::VeltraneInfo);
    add("Cmd of 27 bytes", Message(kRequest, Entry("Cmd", kTagWString, 27, commandAndZero)), Outcome::VeltraneInfo);

    for (const int type : {0, 1, 226, 227, 229, 255})
        add("message type " + std::to_string(type),
            Message(static_cast<std::uint8_t>(type), Concat({kGetUpdateInfo, kLumora})), Outcome::TypeNotHandled);
    add("post", Message(kPost, Concat({kGetUpdateInfo, kLumora})), Outcome::PostTaken);
    add("post with a bad tag", Message(kPost, Concat({kGetUpdateInfo, Entry("X", 8, 1, {0})})), Outcome::PostTaken);
    add("post with a huge length", Message(kPost, Entry("X", kTagBlob, 0xFFFFFFFFu, {})), Outcome::PostTaken);
    return cases;
}

// A marker that is compared but not dereferenced. Starting from null instead would hide a plug-in
// that writes null where it should write nothing.
std::uint8_t* const kUntouchedReply = reinterpret_cast<std::uint8_t*>(0x1234);
constexpr std::uint64_t kUntouchedLength = 99;

class ReliabilityMalformedInput : public ::testing::Test {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        plugin_ = std::make_unique<LoadedPlugin>();
        ASSERT_TRUE(plugin_->Ready()) << plugin_->Problem();
        host_.Attach(plugin_->Get());
    }
    void TearDown() override {
        if (plugin_ != nullptr) {
            EXPECT_TRUE(plugin_->Unload(kUnloadBoundMs));
        }
        test_registry::ResetUpdateKey();
    }

    // Sends one case and checks result and reply. A failed ASSERT returns from this function only,
    // so the loop over the cases goes on, and the trace names the case that failed.
    void ExpectOutcome(const Case& c) {
        SCOPED_TRACE(c.name);
        std::uint8_t* reply = kUntouchedReply;
        std::uint64_t replyLength = kUntouchedLength;
        const HRESULT result = ProcessMessage(plugin_->Get(), c.message.data(), c.message.size(), &reply, &replyLength);
        if (c.outcome == Outcome::Refused || c.outcome == Outcome::PostTaken || c.outcome == Outcome::TypeNotHandled) {
            const HRESULT expected = c.outcome == Outcome::Refused     ? E_INVALIDARG
                                     : c.outcome == Outcome::PostTaken ? S_OK
                                                                       : static_cast<HRESULT>(0xA0800005);
            EXPECT_EQ(result, expected);
            EXPECT_EQ(reply, kUntouchedReply);
            EXPECT_EQ(replyLength, kUntouchedLength);
            return;
        }
        ASSERT_NE(reply, kUntouchedReply);
        ASSERT_NE(reply, nullptr);
        TavroValueSet replySet;
        // The reply belongs to the caller, who frees it on the host runtime's heap. It is read and
        // checked as a live block before Free, and readable is asserted only afterwards, so an
        // unreadable reply is freed too.
        const bool readable = replySet.Deserialize(reply, static_cast<std::int32_t>(replyLength));
        EXPECT_TRUE(host_heap::IsLiveBlock(reply)) << "the reply is not a block of the host runtime's heap";
        host_heap::Free(reply);
        ASSERT_TRUE(readable);
        switch (c.outcome) {
            case Outcome::UnknownCommand:
                EXPECT_EQ(result, static_cast<HRESULT>(0xA0800010));
                EXPECT_EQ(replySet.Count(), 1u);
                EXPECT_EQ(replySet.GetString("Error"), L"Unknown Command");
                break;
            case Outcome::VeltraneInfo:
                EXPECT_EQ(result, S_OK);
                // The two applications answer in different shapes, a numeric "No update" entry
                // here and a "TrellanPlugin" text for Lumora, which shows whose App was
                // understood.
                ASSERT_NE(replySet.GetValue("No update"), nullptr);
                EXPECT_EQ(replySet.GetValue("No update")->GetType(), ValueType::Int32);
                break;
            case Outcome::LumoraInfo:
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(replySet.GetString("TrellanPlugin").rfind(L"No update,", 0), 0u);
                break;
            case Outcome::LaunchUpdaterNoApp:
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(replySet.GetString("LaunchUpdater"), L"Please specify the App name.");
                break;
            default:
                ADD_FAILURE() << "no reply expected";
        }
    }

    std::unique_ptr<LoadedPlugin> plugin_;
    HostRecorder host_;
};

TEST_F(ReliabilityMalformedInput, EveryMessageGetsItsDefinedResultAndThePluginKeepsWorking) {
    // All cases go through the same loaded plug-in, so damage done by one can show in a later one
    // or in the ordinary request that follows.
    for (const Case& c : MalformedCases()) ExpectOutcome(c);

    TavroValueSet reply;
    EXPECT_EQ(SendCommand(plugin_->Get(), L"GetUpdateInfo", std::wstring(L"Lumora"), &reply), S_OK);
    EXPECT_EQ(reply.GetString("TrellanPlugin").rfind(L"No update,", 0), 0u);
    EXPECT_TRUE(host_.LinesAt(2).empty()) << "no failure was logged: " << host_.LinesAt(2).size() << " lines";
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 0u);
    EXPECT_FALSE(host_.SawForeignArguments());
}

TEST_F(ReliabilityMalformedInput, MissingPointersAreRefusedWithoutAReply) {
    host_abi::PluginObject* plugin = plugin_->Get();
    const Bytes request = Message(kRequest, Concat({kGetUpdateInfo, kLumora}));
    const Bytes post = Message(kPost, Concat({kGetUpdateInfo, kLumora}));
    std::uint8_t* reply = kUntouchedReply;
    std::uint64_t replyLength = kUntouchedLength;
    // Null is refused at length 0, at a bare header and at a full request, so the length does not
    // matter.
    for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{32}, std::uint64_t{request.size()}}) {
        EXPECT_EQ(ProcessMessage(plugin, nullptr, length, &reply, &replyLength), E_INVALIDARG)
            << "null message of length " << length;
    }
    // A request needs both reply pointers. When just one is missing, the other must stay
    // unwritten, which the two marker comparisons check.
    EXPECT_EQ(ProcessMessage(plugin, request.data(), request.size(), nullptr, &replyLength), E_INVALIDARG);
    EXPECT_EQ(ProcessMessage(plugin, request.data(), request.size(), &reply, nullptr), E_INVALIDARG);
    EXPECT_EQ(ProcessMessage(plugin, request.data(), request.size(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(reply, kUntouchedReply);
    EXPECT_EQ(replyLength, kUntouchedLength);
    EXPECT_EQ(ProcessMessage(plugin, post.data(), post.size(), nullptr, nullptr), S_OK)
        << "a post needs no reply pointers";

    TavroValueSet answer;
    EXPECT_EQ(SendCommand(plugin, L"GetUpdateInfo", std::wstring(L"VELTRANE"), &answer), S_OK);
    EXPECT_TRUE(answer.Contains("No update"));
}

}  // namespace
