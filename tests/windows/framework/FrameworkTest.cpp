// The framework's message entry, dispatch and host requests, on a small
// plug-in of the test's own whose commands the tests choose.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostRecorder.h"
#include "HostRuntimeHeap.h"
#include "RowName.h"
#include "Service/ServiceSDK/BaseZorvPlugin.h"
#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TextConversion.h"
#include "TestText.h"

using namespace zorv;

namespace {

class CommandPlugin final : public BaseZorvPlugin {
public:
    // The host type is passed on to the base, which derives from it the kind written into request
    // headers; the tests expect kind 2 for host type 0 and kind 4 for 1 and 77.
    explicit CommandPlugin(std::uint32_t hostType)
        : BaseZorvPlugin(GUID{1, 2, 3, {4}}, GUID{5, 6, 7, {8}}, L"Test", L"Test plug-in", {1, 0, 0, 0}, hostType) {}

    // Fixed zero results that satisfy the interface; no test below calls these overrides directly.
    std::int32_t STDMETHODCALLTYPE Reserved1() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved2() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved3() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved4() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetReservedList(wchar_t*, std::uint64_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetFileList(wchar_t*, std::uint64_t*) override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved5() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved6() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved7() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved8() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved9() override { return 0; }
    std::int32_t STDMETHODCALLTYPE Reserved10() override { return 0; }

    HRESULT Echo(IZorvLibrary*, TavroValueSet* request, TavroValueSet* reply) {
        reply->SetString("Echo", request->GetString("Text"));
        return 7;
    }
    HRESULT Second(IZorvLibrary*, TavroValueSet*, TavroValueSet* reply) {
        reply->SetString("Handler", L"second");
        return 0;
    }
    HRESULT Empty(IZorvLibrary*, TavroValueSet*, TavroValueSet*) { return 0; }
    HRESULT ThrowsRegistryError(IZorvLibrary*, TavroValueSet*, TavroValueSet*) {
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(), "RegCreateKeyEx failed.");
    }
    HRESULT ThrowsWithPercent(IZorvLibrary*, TavroValueSet*, TavroValueSet*) { throw std::runtime_error("100%s %n"); }
    HRESULT ThrowsResultError(IZorvLibrary*, TavroValueSet*, TavroValueSet*) { throw ResultError(E_INVALIDARG); }
    HRESULT ThrowsOutOfMemory(IZorvLibrary*, TavroValueSet*, TavroValueSet*) { throw std::bad_alloc(); }
    HRESULT ThrowsSomethingElse(IZorvLibrary*, TavroValueSet*, TavroValueSet*) { throw 42; }
    // What was put into the reply before the failure must not reach the host.
    CommandResult FailsAfterAnEntry(IZorvLibrary*, TavroValueSet*, TavroValueSet* reply) {
        reply->SetString("Half", L"done");
        return Failure{static_cast<HRESULT>(0x800703FD), "RegCreateKeyEx failed.: refused"};
    }

    void RegisterAll() {
        RegisterCommand(L"Echo", &CommandPlugin::Echo);
        RegisterCommand(L"Replaced", &CommandPlugin::Echo);
        RegisterCommand(L"Replaced", &CommandPlugin::Second);
        RegisterCommand(L"Empty", &CommandPlugin::Empty);
        RegisterCommand(L"RegistryError", &CommandPlugin::ThrowsRegistryError);
        RegisterCommand(L"Percent", &CommandPlugin::ThrowsWithPercent);
        RegisterCommand(L"ResultFailure", &CommandPlugin::ThrowsResultError);
        RegisterCommand(L"OutOfMemory", &CommandPlugin::ThrowsOutOfMemory);
        RegisterCommand(L"Other", &CommandPlugin::ThrowsSomethingElse);
        RegisterCommand(L"Failure", &CommandPlugin::FailsAfterAnEntry);
    }
    using BaseZorvPlugin::Log;
    using BaseZorvPlugin::LogFailure;
};

// What one ProcessMessage call gave back, copied out so that it outlives the freed reply buffer.
// hasBuffer keeps apart a null buffer and a buffer of length 0, which the length alone cannot do.
struct Reply {
    HRESULT result = S_OK;
    std::uint64_t length = 0;
    bool hasBuffer = false;
    TavroValueSet set;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = new CommandPlugin(1);
        plugin_->RegisterAll();
        host_.Attach(plugin_);
    }
    // gtest runs this before the fixture's members are destroyed, so the plug-in drops its
    // reference while host_ still exists.
    void TearDown() override { plugin_->Release(); }

    // Plays the host's part of one exchange: frames the set as a request from kind 4 to an
    // all-zero target, hands it to the plug-in, then takes ownership of the reply buffer and frees
    // it after reading.
    Reply Request(const TavroValueSet& request) {
        std::size_t length = 0;
        std::uint8_t target[16] = {};
        framing::MessageHeader header = framing::RequestHeader(4, target);
        const framing::MallocBuffer message = framing::FrameMessage(header, request, &length);
        std::uint8_t* bytes = nullptr;
        Reply reply;
        reply.result = plugin_->ProcessMessage(nullptr, message.get(), length, &bytes, &reply.length);
        reply.hasBuffer = bytes != nullptr;
        if (bytes != nullptr) {
            // Checked before the block is freed below, since it has to come from the heap that the
            // host will free it with. EXPECT is used because ASSERT needs a function that returns
            // void.
            EXPECT_TRUE(host_heap::IsLiveBlock(bytes)) << "the reply is not a block of the host runtime's heap";
        }
        // Has to run before the Free below, as the serialized bytes live in that buffer.
        reply.set.Deserialize(bytes, static_cast<std::int32_t>(reply.length));
        host_heap::Free(bytes);
        return reply;
    }

    static TavroValueSet Command(const wchar_t* name) {
        TavroValueSet request;
        request.SetString("Cmd", name);
        return request;
    }

    CommandPlugin* plugin_ = nullptr;
    HostRecorder host_;
};

TEST_F(FrameworkTest, DispatchFindsOnlyTheExactCommandName) {
    TavroValueSet request = Command(L"Echo");
    request.SetString("Text", L"hello");
    Reply reply = Request(request);
    EXPECT_EQ(reply.result, 7) << "the command's result reaches the host unchanged";
    EXPECT_EQ(reply.set.GetString("Echo"), L"hello");
    EXPECT_EQ(reply.set.Count(), 1u);

    std::vector<TavroValueSet> unknown;
    unknown.push_back(Command(L"echo"));
    unknown.push_back(Command(L"Echo "));
    unknown.emplace_back();
    unknown.emplace_back().SetValue("Cmd", TavroValueSet::ZorvValue(std::int32_t{5}));
    for (const TavroValueSet& unknownRequest : unknown) {
        reply = Request(unknownRequest);
        EXPECT_EQ(reply.result, static_cast<HRESULT>(0xA0800010));
        EXPECT_EQ(reply.set.Count(), 1u);
        EXPECT_EQ(reply.set.GetString("Error"), L"Unknown Command");
    }
    EXPECT_EQ(host_.LinesAt(6), (std::vector<std::wstring>{L"ProcessRequest, Cmd:Echo", L"ProcessRequest, Cmd:echo",
                                                           L"ProcessRequest, Cmd:Echo ", L"ProcessRequest, Cmd:",
                                                           L"ProcessRequest, Cmd:"}));
    EXPECT_FALSE(host_.SawForeignArguments());
}

TEST_F(FrameworkTest, ALaterRegistrationReplacesTheEarlierHandler) {
    EXPECT_EQ(Request(Command(L"Replaced")).set.GetString("Handler"), L"second");
}

// The host can free the reply without a special case: a handler that writes nothing yields length
// 0 but a non-null pointer.
TEST_F(FrameworkTest, AnEmptyReplyStillGetsABufferToFree) {
    const Reply reply = Request(Command(L"Empty"));
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(reply.length, 0u);
    EXPECT_TRUE(reply.hasBuffer);
}

struct CommandExceptionCase {
    const char* name;
    const wchar_t* command;
    HRESULT result;
    const wchar_t* line;  // the start of the failure line
};

// Combines the fixture with the parameter, so each row runs against a fresh plug-in and recorder
// and finds no failure lines from another row.
class CommandExceptionTest : public FrameworkTest, public ::testing::WithParamInterface<CommandExceptionCase> {};

// Through the message entry and through ProcessRequest, which a host may call by its slot too.
TEST_P(CommandExceptionTest, BecomesTheResultAndAFailureLineWithNoReply) {
    const CommandExceptionCase& c = GetParam();
    const Reply reply = Request(Command(c.command));
    EXPECT_EQ(reply.result, c.result);
    EXPECT_FALSE(reply.hasBuffer) << "a failed command has no reply";
    TavroValueSet request = Command(c.command);
    TavroValueSet direct;
    EXPECT_EQ(plugin_->ProcessRequest(nullptr, &request, &direct), c.result);
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 2u);
    for (const std::wstring& failure : failures) EXPECT_EQ(failure.rfind(c.line, 0), 0u) << "got: " << ToUtf8(failure);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandExceptionTest,
    ::testing::Values(
        CommandExceptionCase{"Win32Error", L"RegistryError", static_cast<HRESULT>(0x80070005),
                             L"[ProcessMessage] Exception = RegCreateKeyEx failed.: "},
        CommandExceptionCase{"ResultError", L"ResultFailure", E_INVALIDARG,
                             L"[ProcessMessage] Exception = HRESULT 0x80070057"},
        CommandExceptionCase{"StandardException", L"Percent", E_FAIL, L"[ProcessMessage] Exception = 100%s %n"},
        CommandExceptionCase{"OutOfMemory", L"OutOfMemory", E_OUTOFMEMORY,
                             L"[ProcessMessage] Exception = out of memory"},
        CommandExceptionCase{"SomethingElse", L"Other", E_UNEXPECTED, L"[ProcessMessage] Exception = unknown"},
        CommandExceptionCase{"CommandFailure", L"Failure", static_cast<HRESULT>(0x800703FD),
                             L"[ProcessMessage] Exception = RegCreateKeyEx failed.: refused"}),
    RowName());

TEST_F(FrameworkTest, AFailureLineMayEndWithTheSystemsMessageForTheFailuresCode) {
    const std::wstring accessDenied = WidenThreadAnsi(SystemErrorMessage(ERROR_ACCESS_DENIED));
    ASSERT_FALSE(accessDenied.empty());
    plugin_->LogFailure({"IsUpdaterExist", "Registry Exception", true},
                        Failure{ResultFromWin32(ERROR_ACCESS_DENIED), "RegCreateKeyEx failed.: denied"});
    plugin_->LogFailure({"IsUpdaterExist", "Exception Error"}, Failure{E_FAIL, "100%s"});
    EXPECT_EQ(host_.LinesAt(2),
              (std::vector<std::wstring>{
                  L"[IsUpdaterExist] Registry Exception = RegCreateKeyEx failed.: denied; Windows API error code "
                  L"message = " +
                      accessDenied,
                  L"[IsUpdaterExist] Exception Error = 100%s"}));
}

TEST_F(FrameworkTest, PostsAreAcceptedWithoutReply) {
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(framing::PostHeader(4), Command(L"Echo"), &length);
    message[0] = framing::kPostMessage;
    std::uint8_t* reply = nullptr;
    std::uint64_t replyLength = 5;
    EXPECT_EQ(plugin_->ProcessMessage(nullptr, message.get(), length, &reply, &replyLength), S_OK);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(replyLength, 5u);
    EXPECT_TRUE(host_.LinesAt(6).empty()) << "a post is not dispatched as a command";
}

TEST_F(FrameworkTest, MalformedPayloadIsDispatchedAsAnEmptyRequest) {
    std::size_t length = 0;
    std::uint8_t target[16] = {};
    const framing::MallocBuffer message = framing::FrameMessage(framing::RequestHeader(4, target), Command(L"Echo"),
                                                                &length);
    std::uint8_t* reply = nullptr;
    std::uint64_t replyLength = 0;
    EXPECT_EQ(plugin_->ProcessMessage(nullptr, message.get(), length - 1, &reply, &replyLength),
              static_cast<HRESULT>(0xA0800010));
    host_heap::Free(reply);
}

TEST(HostRequests, RequestHeaderCarriesTheOwnKindTwiceAndTheTarget) {
    const GUID target = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};
    // Pairs of host type and expected kind. 77 shows that a host type other than 0 and 1 also
    // gives kind 4.
    for (const auto& [hostType, kind] : {std::pair<std::uint32_t, std::uint8_t>{0, 2}, {1, 4}, {77, 4}}) {
        auto* plugin = new CommandPlugin(hostType);
        HostRecorder host;
        host.Attach(plugin);
        TavroValueSet request;
        TavroValueSet reply;
        EXPECT_EQ(plugin->SendRequest(target, request, &reply), 0);
        const std::vector<SentMessage> sent = host.Requests();
        ASSERT_EQ(sent.size(), 1u);
        // The first half of the 32-byte header: type, own kind twice, 0x02 and twelve zeros. The
        // 16 target bytes follow in memory order, so Data1 0x6AD2878E appears as 8E 87 D2 6A. The
        // request set is empty and adds no payload.
        std::vector<std::uint8_t> expected = {0xE1, kind, kind, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const auto* targetBytes = reinterpret_cast<const std::uint8_t*>(&target);
        expected.insert(expected.end(), targetBytes, targetBytes + 16);
        EXPECT_EQ(sent[0].bytes, expected);
        EXPECT_TRUE(IsEqualGUID(sent[0].target, target));
        plugin->Release();
    }
}

TEST_F(FrameworkTest, RequestRepliesReplaceOrKeepTheReplySet) {
    TavroValueSet request = Command(L"OnUpdateCheck");
    TavroValueSet reply;
    reply.SetString("Before", L"kept");

    // An empty answer with a failure code: the code has to reach the caller and the reply set has
    // to keep its old entry.
    host_.SetRequestReply({}, static_cast<std::int32_t>(0x80004005));
    EXPECT_EQ(plugin_->SendRequest(GUID{}, request, &reply), static_cast<HRESULT>(0x80004005));
    EXPECT_EQ(reply.GetString("Before"), L"kept") << "no answer leaves the reply set alone";

    TavroValueSet answer;
    answer.SetString("Answer", L"yes");
    std::vector<std::uint8_t> bytes(answer.GetSerializedSize());
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    answer.Serialize(bytes.data(), &size);
    host_.SetRequestReply(bytes, 0);
    EXPECT_EQ(plugin_->SendRequest(GUID{}, request, &reply), S_OK);
    // A count of 1 shows that the answer replaced the set; a merge would have left "Before" in it
    // as well.
    EXPECT_EQ(reply.Count(), 1u);
    EXPECT_EQ(reply.GetString("Answer"), L"yes");

    const std::vector<SentMessage> sent = host_.Requests();
    ASSERT_EQ(sent.size(), 2u);
    // 32 header bytes plus the serialized request.
    EXPECT_EQ(sent[1].bytes.size(), 32u + request.GetSerializedSize());
    EXPECT_EQ(sent[1].payload.GetString("Cmd"), L"OnUpdateCheck");

    // Both reply buffers, the empty one too, went back to the host runtime's heap.
    const std::vector<const void*> handed = host_.HandedReplies();
    ASSERT_EQ(handed.size(), 2u);
    for (const void* block : handed) EXPECT_FALSE(host_heap::IsLiveBlock(block)) << "a reply buffer was not freed";
}

TEST_F(FrameworkTest, PostHeaderIsZeroButTheDestination) {
    EXPECT_EQ(plugin_->PostToHost(255, TavroValueSet()), 0);
    const std::vector<SentMessage> posts = host_.Posts();
    ASSERT_EQ(posts.size(), 1u);
    // The empty set adds no payload, so the post is the bare 32-byte header, with destination 255
    // as 0xFF at offset 2.
    std::vector<std::uint8_t> expected(32, 0);
    expected[2] = 0xFF;
    EXPECT_EQ(posts[0].bytes, expected);
}

// No recorder is attached here, so neither callback is set. Both calls have to return 0xA0800005,
// and the reply set stays as it was.
TEST(HostRequests, MissingCallbacksAreReportedAndNothingIsSent) {
    auto* plugin = new CommandPlugin(1);
    TavroValueSet reply;
    reply.SetString("Before", L"kept");
    EXPECT_EQ(plugin->SendRequest(GUID{}, TavroValueSet(), &reply), static_cast<HRESULT>(0xA0800005));
    EXPECT_EQ(plugin->PostToHost(255, TavroValueSet()), static_cast<HRESULT>(0xA0800005));
    EXPECT_EQ(reply.GetString("Before"), L"kept");
    plugin->Release();
}

// A reader on another thread must never pair one registration's function with
// another's context while the host swaps them.
struct Registration {
    // Atomic because the reader thread counts while the test thread polls the totals.
    std::atomic<long> mismatches{0};
    std::atomic<long> calls{0};
};
// The address of each element is the context registered with its callback, LogA with the first and
// LogB with the second, so a callback can recognise a context that is not its own.
Registration registrations[2];

void LogA(void* context, IZorvPlugin*, std::uint32_t, const wchar_t*, ...) {
    ++registrations[0].calls;
    if (context != &registrations[0]) ++registrations[0].mismatches;
}
void LogB(void* context, IZorvPlugin*, std::uint32_t, const wchar_t*, ...) {
    ++registrations[1].calls;
    if (context != &registrations[1]) ++registrations[1].mismatches;
}

TEST(HostCallbacks, AReaderNeverSeesANewFunctionWithAnOldContext) {
    auto* plugin = new CommandPlugin(1);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) plugin->Log(LogLevel::Information, L"%s", L"line");
    });
    // Swap until the reader has logged often enough, however the two threads are scheduled.
    const auto calls = [] { return registrations[0].calls + registrations[1].calls; };
    // Runs for at least 20000 rounds of two swaps, and longer while the reader has fewer than
    // 20000 logged calls. The cap of 100 million rounds ends the loop even if the reader never
    // gets that far, and the count check after it then fails.
    for (long swaps = 0; (swaps < 20000 || calls() < 20000) && swaps < 100'000'000; ++swaps) {
        plugin->SetLogCallback(&LogA, &registrations[0]);
        plugin->SetLogCallback(&LogB, &registrations[1]);
    }
    // The order matters: the reader uses the plug-in until it is joined, so the reference may be
    // released only after that.
    stop = true;
    reader.join();
    plugin->Release();
    // Without this minimum, zero mismatches would also be the result of a reader that hardly ran.
    EXPECT_GE(calls(), 20000);
    EXPECT_EQ(registrations[0].mismatches + registrations[1].mismatches, 0);
}

}  // namespace
