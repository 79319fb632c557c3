// The plug-in as an MSVC host sees it: the DLL is loaded by path, QueryLibrary
// is found by name, and every operation is called through the raw vtable by
// slot index, with the hosts' own declarations and value-set codec and none of
// the plug-in's headers, so a layout mistake cannot cancel itself out.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HostRuntimeHeap.h"
#include "MessageBytes.h"
#include "ModuleFolder.h"
#include "PluginAbi.h"
#include "RowName.h"
#include "TrellanVersion.h"
#include "ValueSetBytes.h"

namespace {

using namespace host_abi;

// The callback has no object of its own, so it finds its LogCapture through the context pointer
// registered with it. Set plugin before the first line arrives: each call compares its sender with
// it, and a mismatch sets a flag that the test reads afterwards.
struct LogCapture {
    PluginObject* plugin = nullptr;
    bool sawForeignArguments = false;
    std::vector<std::pair<std::uint32_t, std::wstring>> lines;

    static void Log(void* context, PluginObject* plugin, std::uint32_t level, const wchar_t* format, ...) {
        auto* self = static_cast<LogCapture*>(context);
        if (plugin != self->plugin) self->sawForeignArguments = true;
        wchar_t text[1024];
        va_list args;
        va_start(args, format);
        // _vsnwprintf writes no terminator when the text fills the limit, so the last element is
        // set by hand below. A longer line is cut to 1023 characters.
        _vsnwprintf(text, 1023, format, args);
        va_end(args);
        text[1023] = L'\0';
        self->lines.emplace_back(level, text);
    }
};

class PluginContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder and the file name are joined as they stand, so this relies on ModuleFolder()
        // ending in a separator.
        module_ = LoadLibraryW((ModuleFolder() + L"TrellanPlugin.dll").c_str());
        ASSERT_NE(module_, nullptr) << GetLastError();
        auto queryLibrary = reinterpret_cast<QueryLibraryFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, kQueryLibraryExport)));
        ASSERT_NE(queryLibrary, nullptr);
        // The object comes with one reference, which the fixture owns and gives back in TearDown.
        plugin_ = queryLibrary(1);
        ASSERT_NE(plugin_, nullptr);
    }

    // Runs even when an assertion in SetUp failed, hence the null checks. A last Release that
    // returns 0 shows that the test gave back each reference it took. It has to come before
    // FreeLibrary, because the object's code lives in the DLL.
    void TearDown() override {
        if (plugin_ != nullptr) {
            EXPECT_EQ(SlotOf<CountFn>(plugin_, kRelease)(plugin_), 0u);
        }
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // Calls ProcessMessage with a null sender and hands the output pointers through as they are,
    // so a test can preset them and see whether the plug-in wrote to them.
    HRESULT Send(const std::vector<std::uint8_t>& message, std::uint8_t** reply, std::uint64_t* replyLength) {
        return SlotOf<ProcessMessageFn>(plugin_, kProcessMessage)(plugin_, nullptr, message.data(), message.size(),
                                                                  reply, replyLength);
    }

    HMODULE module_ = nullptr;
    PluginObject* plugin_ = nullptr;
};

// Frames a message that has a type and a source kind but no entries. The other header fields start
// at zero.
std::vector<std::uint8_t> Message(std::uint8_t type) {
    MessageHeader header{};
    header.MessageType = type;
    header.SourceKind = 4;
    return FrameMessage(header, ValueSet{});
}

TEST_F(PluginContractTest, QueryInterfaceAcceptsTheThreeIdsAndCountsEachSuccess) {
    const GUID ids[] = {
        {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
        {0x0BA8BAB2, 0xE856, 0x473F, {0xA2, 0x01, 0xED, 0x8E, 0x45, 0x6D, 0x3A, 0xC4}},
        {0x16894F40, 0xBA23, 0x4103, {0xBF, 0x0E, 0x07, 0x89, 0x80, 0xD5, 0xA8, 0xAB}},
    };
    auto queryInterface = SlotOf<QueryInterfaceFn>(plugin_, kQueryInterface);
    for (const GUID& id : ids) {
        void* object = nullptr;
        EXPECT_EQ(queryInterface(plugin_, &id, &object), S_OK);
        // Each id must give back the same pointer, so a caller may go on using the one vtable
        // whichever id it asked for.
        EXPECT_EQ(object, plugin_);
    }
    // One reference from QueryLibrary, three from the queries above and one from this AddRef make
    // 5. The four releases bring the count back to 1, which TearDown takes to 0.
    EXPECT_EQ(SlotOf<CountFn>(plugin_, kAddRef)(plugin_), 5u);
    for (ULONG expected : {4u, 3u, 2u, 1u}) EXPECT_EQ(SlotOf<CountFn>(plugin_, kRelease)(plugin_), expected);

    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts as a non-null pointer, so the null found below can only have been written by the
    // failing call.
    void* object = &object;
    EXPECT_EQ(queryInterface(plugin_, &unknown, &object), static_cast<HRESULT>(0x80004002));
    EXPECT_EQ(object, nullptr);
}

TEST_F(PluginContractTest, IdentityReadsAsTheHostExpects) {
    GUID id{};
    SlotOf<GuidFn>(plugin_, kGetLibraryId)(plugin_, &id);
    const GUID libraryId = {0x93777D83, 0x288C, 0x4306, {0x8D, 0xBD, 0x65, 0x2E, 0x66, 0xF2, 0x29, 0x0E}};
    EXPECT_TRUE(IsEqualGUID(id, libraryId));
    SlotOf<GuidFn>(plugin_, kGetSecondaryId)(plugin_, &id);
    const GUID secondaryId = {0xEA96AA9C, 0x93AD, 0x4BB9, {0xA5, 0x39, 0x41, 0xD6, 0x2F, 0x18, 0xED, 0xB7}};
    EXPECT_TRUE(IsEqualGUID(id, secondaryId));

    // Filled with nines so that a part the plug-in fails to write shows up, even the last one,
    // whose expected value is 0.
    std::uint32_t version[4] = {9, 9, 9, 9};
    SlotOf<VersionFn>(plugin_, kGetVersion)(plugin_, version);
    EXPECT_EQ(std::vector<std::uint32_t>(version, version + 4), (std::vector<std::uint32_t>{4, 1, 2, 0}));
}

// The text is given without its terminator, while the sizes that the queries exchange count it:
// "Trellan Plugin" has 14 characters and needs a size of 15.
struct TextQueryCase {
    const char* name;
    Slot slot;
    std::wstring text;
};

const TextQueryCase kTextQueryCases[] = {
    {"Name", kGetName, L"Trellan Plugin"},
    {"Description", kGetDescription, L"Trellan Plugin Description"},
};

class PluginContractTextQueryTest : public PluginContractTest, public ::testing::WithParamInterface<TextQueryCase> {};

TEST_P(PluginContractTextQueryTest, TextQueriesNegotiateTheSize) {
    const TextQueryCase& c = GetParam();
    auto query = SlotOf<TextQueryFn>(plugin_, c.slot);
    std::uint64_t size = 0;
    EXPECT_EQ(query(plugin_, nullptr, &size), static_cast<HRESULT>(0xA0800001));
    EXPECT_EQ(size, c.text.size() + 1);
    // The size is now large enough, so a null buffer no longer counts as a question about the size
    // but as a bad argument.
    EXPECT_EQ(query(plugin_, nullptr, &size), E_INVALIDARG);
    // The four spare elements and the # marks make a missing terminator visible: the string built
    // from the pointer below would run on into the marks.
    std::vector<wchar_t> buffer(size + 4, L'#');
    EXPECT_EQ(query(plugin_, buffer.data(), &size), S_OK);
    EXPECT_EQ(std::wstring(buffer.data()), c.text);
    EXPECT_EQ(size, c.text.size() + 1);
    size = buffer.size();
    EXPECT_EQ(query(plugin_, buffer.data(), &size), S_OK);
    EXPECT_EQ(size, buffer.size()) << "a larger size is left as the caller gave it";
}

INSTANTIATE_TEST_SUITE_P(Texts, PluginContractTextQueryTest, ::testing::ValuesIn(kTextQueryCases), RowName());

// The list ends in two terminators, one for the path and one for the list itself. The path has 32
// characters, so the size asked for is 34.
TEST_F(PluginContractTest, FileListHoldsThePluginFile) {
    auto fileList = SlotOf<TextQueryFn>(plugin_, kGetFileList);
    const std::wstring file = L"\\TrellanPlugin\\TrellanPlugin.dll";
    // Neither zero nor enough: a size that is too small gets the same answer as none at all, and
    // is replaced by the size needed.
    std::uint64_t size = 3;
    EXPECT_EQ(fileList(plugin_, nullptr, &size), static_cast<HRESULT>(0xA0800001));
    EXPECT_EQ(size, file.size() + 2);
    EXPECT_EQ(fileList(plugin_, nullptr, &size), E_INVALIDARG);
    std::vector<wchar_t> buffer(size, L'#');
    EXPECT_EQ(fileList(plugin_, buffer.data(), &size), S_OK);
    // Built from the buffer's full length and not up to the first terminator, so that both closing
    // terminators are compared.
    EXPECT_EQ(std::wstring(buffer.data(), buffer.size()), file + L'\0' + L'\0');

    // Both values are marks. The empty list must set the size to 0 and must not write even a
    // terminator into the buffer.
    std::uint64_t reservedSize = 77;
    wchar_t untouched = L'#';
    EXPECT_EQ(SlotOf<TextQueryFn>(plugin_, kGetReservedList)(plugin_, &untouched, &reservedSize), S_OK);
    EXPECT_EQ(reservedSize, 0u);
    EXPECT_EQ(untouched, L'#');
}

struct ReservedCase {
    const char* name;
    Slot slot;
    std::uint32_t result;
};

const ReservedCase kReservedCases[] = {
    {"Reserved1", kReserved1, 0},
    {"Reserved2", kReserved2, 0},
    {"Reserved3", kReserved3, 0},
    {"Reserved4", kReserved4, 0},
    {"Reserved5", kReserved5, 1},
    {"Reserved6", kReserved6, 0},
    {"Reserved7", kReserved7, 1},
    {"Reserved8", kReserved8, 0},
    {"Reserved9", kReserved9, 255},
    {"Reserved10", kReserved10, 1},
    {"Reserved11", kReserved11, 0},
    {"Reserved12", kReserved12, 0xA0800000},
    {"Reserved13", kReserved13, 0xA0800000},
};

class PluginContractReservedTest : public PluginContractTest, public ::testing::WithParamInterface<ReservedCase> {};

TEST_P(PluginContractReservedTest, ReturnsItsFixedValue) {
    const ReservedCase& c = GetParam();
    EXPECT_EQ(static_cast<std::uint32_t>(SlotOf<ReservedFn>(plugin_, c.slot)(plugin_)), c.result) << "slot " << c.slot;
}

INSTANTIATE_TEST_SUITE_P(Slots, PluginContractReservedTest, ::testing::ValuesIn(kReservedCases), RowName());

TEST_F(PluginContractTest, EmptyRequestGetsTheUnknownCommandReplyAndATraceLine) {
    LogCapture log;
    log.plugin = plugin_;
    // The address of log goes along as the context, which is how LogCapture::Log finds it again.
    // The callback must be in place before the message is sent, or the trace line is lost.
    SetCallback<LogCallbackFn>(plugin_, kSetLogCallback, &LogCapture::Log, &log);

    std::uint8_t* reply = nullptr;
    std::uint64_t replyLength = 0;
    EXPECT_EQ(Send(Message(225), &reply, &replyLength), static_cast<HRESULT>(0xA0800010));
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(replyLength, 41u);
    ValueSet replySet;
    EXPECT_TRUE(ReadValueSet(reply, 41, &replySet));
    ASSERT_EQ(replySet.size(), 1u);
    EXPECT_EQ(replySet[0].key, "Error");
    EXPECT_EQ(replySet[0].value.tag, kTagWString);
    EXPECT_EQ(TextOf<wchar_t>(replySet[0].value), L"Unknown Command");
    EXPECT_EQ(reply[0], 5) << "the reply starts with its first entry, no header";
    // The reply changes hands: the plug-in allocates it on the host runtime's heap and the caller
    // frees it there. The check has to come before the Free, while the block is still live.
    EXPECT_TRUE(host_heap::IsLiveBlock(reply)) << "the reply is not a block of the host runtime's heap";
    host_heap::Free(reply);

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, 6u);
    // The request holds no entries, so no command name follows the colon.
    EXPECT_EQ(log.lines[0].second, L"ProcessRequest, Cmd:");
    EXPECT_FALSE(log.sawForeignArguments);
}

// Takes the message by value, so the caller's own is not cut. A count beyond the message's size
// would pad it with zero bytes instead.
std::vector<std::uint8_t> FirstBytes(std::vector<std::uint8_t> message, std::size_t count) {
    message.resize(count);
    return message;
}

struct NoReplyCase {
    const char* name;
    std::vector<std::uint8_t> message;
    HRESULT result;
};

// A post succeeds without a reply, the other types here are refused by their number, and the last
// row is a request one byte short of the 32 that the header takes.
const NoReplyCase kNoReplyCases[] = {
    {"Post", Message(228), S_OK},
    {"Type0", Message(0), static_cast<HRESULT>(0xA0800005)},
    {"Type226", Message(226), static_cast<HRESULT>(0xA0800005)},
    {"RequestCutInItsHeader", FirstBytes(Message(225), 31), E_INVALIDARG},
};

class PluginContractNoReplyTest : public PluginContractTest, public ::testing::WithParamInterface<NoReplyCase> {};

TEST_P(PluginContractNoReplyTest, MessagesThatGetNoReplyLeaveTheOutputsAlone) {
    const NoReplyCase& c = GetParam();
    // Not a real address and never dereferenced. Together with the 99 below it shows that the
    // plug-in leaves both outputs as they were, so a host must not free or read a reply after such
    // a result.
    auto* reply = reinterpret_cast<std::uint8_t*>(0x1234);
    std::uint64_t replyLength = 99;
    EXPECT_EQ(Send(c.message, &reply, &replyLength), c.result);
    EXPECT_EQ(reply, reinterpret_cast<std::uint8_t*>(0x1234));
    EXPECT_EQ(replyLength, 99u);
}

INSTANTIATE_TEST_SUITE_P(Messages, PluginContractNoReplyTest, ::testing::ValuesIn(kNoReplyCases), RowName());

TEST_F(PluginContractTest, MissingMessageOrReplyPointersAreInvalidArguments) {
    const std::vector<std::uint8_t> request = Message(225);
    auto processMessage = SlotOf<ProcessMessageFn>(plugin_, kProcessMessage);
    std::uint8_t* reply = nullptr;
    std::uint64_t replyLength = 0;
    // The length is that of a whole header, so only the null pointer can be the reason for the
    // refusal. Each of the next two calls leaves out one output pointer in the same way.
    EXPECT_EQ(processMessage(plugin_, nullptr, nullptr, 32, &reply, &replyLength), E_INVALIDARG);
    EXPECT_EQ(processMessage(plugin_, nullptr, request.data(), request.size(), nullptr, &replyLength), E_INVALIDARG);
    EXPECT_EQ(processMessage(plugin_, nullptr, request.data(), request.size(), &reply, nullptr), E_INVALIDARG);
    EXPECT_EQ(reply, nullptr);
}

// The version resource, read from the file alone.
class PluginFile : public ::testing::Test {
protected:
    // Asks for the size of the version data first and then reads it into a buffer of that size.
    // The DLL is not loaded, so these tests work without its entry point being run.
    void SetUp() override {
        const std::wstring path = ModuleFolder() + L"TrellanPlugin.dll";
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_GT(size, 0u);
        info_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info_.data()));
    }

    // VerQueryValueW hands out pointers into this buffer, so it must neither move nor shrink while
    // a test uses them.
    std::vector<std::uint8_t> info_;
};

TEST_F(PluginFile, CarriesItsVersionResource) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (4u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 2u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (4u << 16) | 1u);
    EXPECT_EQ(fixed->dwProductVersionLS, 2u << 16);
}

// The texts as the build states them, in TrellanVersion.h; each row is named
// after its value in the resource.
struct VersionTextCase {
    const char* name;
    const char* expected;
};

const VersionTextCase kVersionTextCases[] = {
    {"CompanyName", TRELLAN_COMPANY_NAME},       {"FileDescription", TRELLAN_FILE_DESCRIPTION},
    {"LegalCopyright", TRELLAN_LEGAL_COPYRIGHT}, {"ProductName", TRELLAN_PRODUCT_NAME},
    {"FileVersion", TRELLAN_VERSION_TEXT},       {"ProductVersion", TRELLAN_VERSION_TEXT},
};

class PluginFileVersionTextTest : public PluginFile, public ::testing::WithParamInterface<VersionTextCase> {};

TEST_P(PluginFileVersionTextTest, CarriesTheTextAsTheBuildStatesIt) {
    const VersionTextCase& c = GetParam();
    // Widened character by character, which suits the plain ASCII names in the table.
    const std::wstring name(c.name, c.name + std::strlen(c.name));
    wchar_t* text = nullptr;
    UINT length = 0;
    // The string table is addressed by language and code page in hexadecimal: 0409 is US English
    // and 04B0 is 1200, Unicode.
    const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
    ASSERT_TRUE(VerQueryValueW(info_.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << c.name;
    EXPECT_EQ(std::wstring(text), std::wstring(c.expected, c.expected + std::strlen(c.expected))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Texts, PluginFileVersionTextTest, ::testing::ValuesIn(kVersionTextCases), RowName());

}  // namespace
