// The plug-in against the updater's state in the prefix's real registry.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostRecorder.h"
#include "PluginRequests.h"
#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/PluginFiles.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestText.h"
#include "TrellanPluginTestSeam.h"
#include "UpdaterRegistry.h"

using namespace zorv;
using namespace trellan;

namespace {

using test_registry::AddClient;
using test_registry::kUpdateKey;

// Nothing here moves this clock, so a test can place LastChecked at an exact distance from it and
// compare the stored times exactly.
std::uint32_t fakeNow = 1'700'000'000;
std::uint32_t FakeClock() { return fakeNow; }

// Each test starts and ends with a fresh update key. The recorder is a member and so outlives the
// Release in TearDown, which means the plug-in can still reach its host while it goes away.
class TrellanPluginTest : public ::testing::Test {
protected:
    void SetUp() override { test_registry::ResetUpdateKey(); }
    void TearDown() override {
        if (plugin_ != nullptr) plugin_->Release();
        test_registry::ResetUpdateKey();
    }

    // Creates the plug-in on first use, because its constructor already reads the registry: a test
    // has to arrange its keys before the first call. The recorder is attached after construction,
    // so it holds no lines from the constructor. There is no lock, so the first call must not be
    // made from two threads at once.
    TrellanPlugin& Plugin() {
        if (plugin_ == nullptr) {
            plugin_ = new TrellanPlugin(1, &FakeClock);
            host_.Attach(plugin_);
        }
        return *plugin_;
    }

    // A nullopt app sends a command that names no application at all, which is a case of its own
    // in kInfoCases.
    HRESULT Run(const wchar_t* command, std::optional<std::wstring> app, TavroValueSet* reply) {
        return SendCommand(&Plugin(), command, app, reply);
    }

    TrellanPlugin* plugin_ = nullptr;
    HostRecorder host_;
};

// Only client A gets into the catalogue. B has versions but no name, and C has a name that is a
// number, which counts as no name.
TEST_F(TrellanPluginTest, ConstructionLoadsLastCheckedAndNamedClients) {
    test_registry::SetDword(kUpdateKey, L"LastChecked", 1234567);
    AddClient(L"A", L"Alpha", std::nullopt, std::nullopt);
    AddClient(L"B", std::nullopt, L"1.0.0.0", L"2.0.0.0");
    test_registry::SetDword(test_registry::ClientKey(L"C"), L"name", 5);
    EXPECT_EQ(Plugin().LastCheckedTime(), 1234567u);
    EXPECT_EQ(Plugin().CatalogueSnapshot(), (std::map<std::wstring, std::wstring>{{L"A", L"Alpha"}}));
}

// The value exists, but as text. The constructor must take it as absent, neither converting it nor
// failing.
TEST_F(TrellanPluginTest, ConstructionWithoutStateStartsEmpty) {
    test_registry::SetString(kUpdateKey, L"LastChecked", L"1234567");
    EXPECT_EQ(Plugin().LastCheckedTime(), 0u) << "a LastChecked of another type counts as missing";
    EXPECT_TRUE(Plugin().CatalogueSnapshot().empty());
}

// The set keeps one entry only if hash and equality both ignore case: with a case-sensitive hash
// the two spellings could land in different buckets and never be compared. The hash is therefore
// checked alone as well.
TEST(PluginFiles, HashAndEqualityIgnoreLetterCase) {
    PluginFileSet files = MakePluginFileSet();
    files.insert(L"\\TrellanPlugin\\TrellanPlugin.dll");
    files.insert(L"\\TRELLANPLUGIN\\trellanplugin.DLL");
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(CaseInsensitiveFnv1aHash()(L"TrelLAN"), CaseInsensitiveFnv1aHash()(L"trellan"));
}

struct VersionCase {
    const char* name;
    const wchar_t* text;
    std::uint64_t version;
    std::vector<std::wstring> failureLines;
};

// The end of each line is the exception's own text as MSVC's standard library words it. Another
// library would word it differently and fail these rows.
constexpr wchar_t kInvalidPart[] = L"[TrellanPlugin] std::stoi exception invalid stoi argument";
constexpr wchar_t kPartOutOfRange[] = L"[TrellanPlugin] std::stoi exception stoi argument out of range";

const VersionCase kVersionCases[] = {
    {"FourParts", L"1.2.3.4", 0x0001000200030004ull, {}},
    {"OnePart", L"10", 0, {}},
    {"LetterForAPart", L"1.x.3.4", 0x0001000000030004ull, {kInvalidPart}},
    {"EmptyLastPart", L"1.2.", 0x0001000200000000ull, {kInvalidPart}},
    {"SpaceAndSigns", L" +7.-1", 0xFFFFFFFF00000000ull, {}},
    {"PartOutOfRange", L"1.99999999999", 0x0001000000000000ull, {kPartOutOfRange}},
    {"FifthPart", L"1.2.3.4.5", 0x0001000200030004ull, {}},
    {"LettersAfterAPart", L"2.3abc", 0x0002000300000000ull, {}},
};

class ParseVersionTest : public TrellanPluginTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ParseVersionTest, PacksSixteenBitsPerPart) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(Plugin().ParseVersion(c.text), c.version);
    // The whole list of level 2 lines is compared, so a row without failure lines also shows that
    // nothing was logged.
    EXPECT_EQ(host_.LinesAt(2), c.failureLines);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseVersionTest, ::testing::ValuesIn(kVersionCases), RowName());

TEST_F(TrellanPluginTest, ParseVersionComparesPartsAsNumbers) {
    // As text, 1.10 would sort before 1.9. Packed as numbers, the second parts compare as 10
    // against 9.
    EXPECT_GT(Plugin().ParseVersion(L"1.10"), Plugin().ParseVersion(L"1.9"));
}

// The arrange step is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct QueryCase {
    const char* name;
    void (*arrange)();
    std::map<std::string, std::wstring> updates;
    std::wstring list;
    bool critical;
};

const QueryCase kQueryCases[] = {
    {"NoClients", [] { test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 1); }, {}, L"", false},
    {"SameVersionIsNotExaminedFurther", [] { AddClient(L"A", L"Alpha", L"1.2.3.4", L"1.2.3.4", 2); }, {}, L"", false},
    {"MissingPvIsStillExamined", [] { AddClient(L"A", L"Alpha", std::nullopt, L"2.0.0.0", 2); }, {}, L"", true},
    {"NewerNotCritical",
     [] { AddClient(L"A", L"Alpha", L"1.9.9.9", L"2.0.0.0", 1); },
     {{"Alpha", L"2.0.0.0"}},
     L"Alpha,2.0.0.0",
     false},
    {"TwoClientsInEnumerationOrder",
     [] {
         AddClient(L"A", L"Alpha", L"2.0.0.0", L"2.0.0.1", 2);
         AddClient(L"B", L"Beta", L"1.4.0.0", L"1.5.0.0");
     },
     {{"Alpha", L"2.0.0.1"}, {"Beta", L"1.5.0.0"}},
     L"Alpha,2.0.0.1,Beta,1.5.0.0",
     true},
    {"SameNameTwiceTheLaterVersionBothListed",
     [] {
         AddClient(L"A", L"Same", L"1.0.0.0", L"1.1.0.0");
         AddClient(L"B", L"Same", L"1.0.0.0", L"1.2.0.0");
     },
     {{"Same", L"1.2.0.0"}},
     L"Same,1.1.0.0,Same,1.2.0.0",
     false},
    {"NewerWithoutANameIsReportedUnderItsId",
     [] { AddClient(L"X1", std::nullopt, L"1.0", L"1.1"); },
     {{"X1", L"1.1"}},
     L"X1,1.1",
     false},
};

class QueryClientUpdatesTest : public TrellanPluginTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryClientUpdatesTest, FindsNewerClients) {
    const QueryCase& c = GetParam();
    c.arrange();
    TavroValueSet updates;
    updates.SetString("stale", L"entry");
    std::wstring list = L"stale";
    const zorv::Result<bool> critical = Plugin().QueryClientUpdates(&updates, &list);
    ASSERT_TRUE(critical) << critical.Error().text;
    EXPECT_EQ(critical.Value(), c.critical);
    std::map<std::string, std::wstring> found;
    for (const auto& entry : updates.Entries()) found[std::string(entry.key)] = entry.value.GetText();
    EXPECT_EQ(found, c.updates);
    EXPECT_EQ(list, c.list);
}

INSTANTIATE_TEST_SUITE_P(Clients, QueryClientUpdatesTest, ::testing::ValuesIn(kQueryCases), RowName());

struct NameLengthCase {
    const char* name;
    std::size_t nameLength;
    bool reported;
};

// The limit lies between 255 and 256. The longest row makes sure that a huge name is skipped like
// one that is a single character too long.
const NameLengthCase kNameLengthCases[] = {
    {"Units255", 255, true}, {"Units256", 256, false}, {"Units300", 300, false}, {"Units524288", 524288, false}};

class ClientNameLengthTest : public TrellanPluginTest, public ::testing::WithParamInterface<NameLengthCase> {};

// A name becomes a reply key, which holds at most 255 bytes.
TEST_P(ClientNameLengthTest, ANameThatCannotBeAKeyIsLeftOutOfEveryAnswer) {
    const NameLengthCase& c = GetParam();
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 4);
    const std::wstring longName(c.nameLength, L'n');
    AddClient(L"A", longName, L"1.0.0.0", L"2.0.0.0", 2);
    AddClient(L"B", L"Beta", L"1.0.0.0", L"3.0.0.0");

    TavroValueSet updates;
    std::wstring list;
    const zorv::Result<bool> critical = Plugin().QueryClientUpdates(&updates, &list);
    ASSERT_TRUE(critical) << critical.Error().text;
    EXPECT_TRUE(critical.Value()) << "a skipped client's condition counts";
    EXPECT_EQ(updates.Count(), c.reported ? 2u : 1u);
    EXPECT_EQ(updates.GetString("Beta"), L"3.0.0.0");
    EXPECT_EQ(list, c.reported ? longName + L",2.0.0.0,Beta,3.0.0.0" : L"Beta,3.0.0.0");

    TavroValueSet keyed;
    ASSERT_EQ(Run(L"GetUpdateInfo", std::wstring(L"VELTRANE"), &keyed), S_OK);
    ASSERT_NE(keyed.GetValue("S_OK"), nullptr);
    EXPECT_EQ(keyed.GetValue("S_OK")->GetValueSet()->GetString("Beta"), L"3.0.0.0");
    TavroValueSet line;
    ASSERT_EQ(Run(L"GetUpdateInfo", std::wstring(L"Lumora"), &line), S_OK);
    EXPECT_EQ(line.GetString("TrellanPlugin"), L"S_OK," + list);
    TrellanPluginTestSeam::AddCheckAsker(Plugin(), false);
    Plugin().OnUpdateCheckComplete(L"");
    const std::vector<SentMessage> posts = host_.Posts();
    ASSERT_FALSE(posts.empty());
    ASSERT_NE(posts.back().payload.GetValue("S_OK"), nullptr);
    EXPECT_EQ(posts.back().payload.GetValue("S_OK")->GetValueSet()->GetString("Beta"), L"3.0.0.0");

    const std::vector<std::wstring> skips = host_.LinesAt(2);
    if (c.reported) {
        EXPECT_TRUE(skips.empty());
    } else {
        // One line per query: the direct one, the two commands and the notification.
        EXPECT_EQ(skips, std::vector<std::wstring>(
                             4, L"[TrellanPlugin] Client A skipped: its name is too long for a reply key"));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ClientNameLengthTest, ::testing::ValuesIn(kNameLengthCases), RowName());

// What an updater that rewrites its Clients key does: adds a batch of client
// keys, then deletes them all, again and again.
struct ClientsRewrite {
    static constexpr int kCycles = 300;
    static constexpr int kKeysPerCycle = 20;
    // Keys that the writer found there when it created them: each one is a key
    // that it had deleted and that someone re-created.
    int cameBack = 0;

    // The ids run from A100 to A119. All have three digits, so they keep one order and all sort
    // before Stable.
    static std::wstring Id(int index) { return L"A" + std::to_wstring(100 + index); }

    void Run() {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            for (int i = 0; i < kKeysPerCycle; ++i) {
                // Lives for one pass of the loop, so the writer's own handle is closed before the
                // deletes below.
                UniqueRegKey key;
                DWORD disposition = 0;
                // Creation can fail while a reader still holds a handle to the deleted key of that
                // name. The writer then goes on to the next key, as the next cycle tries this one
                // again.
                if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, test_registry::ClientKey(Id(i)).c_str(), 0, nullptr, 0,
                                    KEY_WRITE, nullptr, key.put(), &disposition) != ERROR_SUCCESS)
                    continue;
                // The previous cycle deleted this key, so finding it here means that something
                // else created it in between.
                if (disposition == REG_OPENED_EXISTING_KEY) ++cameBack;
                // Both values get the same version, so these clients are never newer and Beta
                // stays the only update to report. The size passed is in bytes with the
                // terminator: 8 characters of 2 bytes, 16 in all.
                const wchar_t version[] = L"1.0.0.0";
                RegSetValueExW(key.get(), L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
                RegSetValueExW(key.get(), L"NextVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                               sizeof(version));
            }
            for (int i = 0; i < kKeysPerCycle; ++i)
                RegDeleteKeyW(HKEY_LOCAL_MACHINE, test_registry::ClientKey(Id(i)).c_str());
        }
    }
};

TEST_F(TrellanPluginTest, ClientsRewrittenUnderTheQueryStillGetAnswers) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 1);
    // Sorted after the writer's keys, so that their coming and going moves it.
    AddClient(L"Stable", L"Beta", L"1.0.0.0", L"3.0.0.0");
    // Fetched here, before the threads start, because Plugin() creates the object on its first
    // call without a lock.
    TrellanPlugin& plugin = Plugin();

    // Ends both query loops once the writer has finished its last cycle.
    std::atomic<bool> writing{true};
    ClientsRewrite writer;
    std::thread writerThread([&] {
        writer.Run();
        writing = false;
    });
    // Plain integers will do: only the command thread changes them, and this thread reads them
    // after the join. Counting also sums up thousands of rounds in one failure message each.
    int commands = 0;
    int commandFailures = 0;
    int commandsWithoutBeta = 0;
    std::thread commandThread([&] {
        while (writing) {
            TavroValueSet reply;
            ++commands;
            if (SendCommand(&plugin, L"GetUpdateInfo", std::wstring(L"VELTRANE"), &reply) != S_OK) {
                ++commandFailures;
            } else if (reply.GetValue("S_OK") == nullptr ||
                       reply.GetValue("S_OK")->GetValueSet()->GetString("Beta") != L"3.0.0.0") {
                ++commandsWithoutBeta;
            }
        }
    });
    // The check thread's reports query the clients the same way.
    int reports = 0;
    // This thread plays the part of the check thread. It adds an asker before each completion, so
    // that every report has someone to tell and the number of posts can be compared with the
    // number of reports.
    while (writing) {
        TrellanPluginTestSeam::AddCheckAsker(plugin, false);
        plugin.OnUpdateCheckComplete(L"");
        ++reports;
    }
    // Both joins come before the checks below, which read the writer's and the command thread's
    // counters.
    writerThread.join();
    commandThread.join();

    // A query that opened a listed key with a creating call would bring back a key that was
    // deleted in the meantime, and the writer would then find it.
    EXPECT_EQ(writer.cameBack, 0) << "client keys the updater deleted were re-created";
    for (int i = 0; i < ClientsRewrite::kKeysPerCycle; ++i)
        EXPECT_FALSE(winreg::RegKey::Exists(test_registry::ClientKey(ClientsRewrite::Id(i))));
    // Without at least one command, the two zero counts below would prove nothing.
    EXPECT_GT(commands, 0);
    EXPECT_EQ(commandFailures, 0) << "of " << commands << " commands";
    EXPECT_EQ(commandsWithoutBeta, 0) << "of " << commands << " commands";
    const std::vector<SentMessage> posts = host_.Posts();
    ASSERT_EQ(posts.size(), static_cast<std::size_t>(reports)) << "every report told the host";
    int postsWithoutBeta = 0;
    for (const SentMessage& post : posts) {
        const auto* updates = post.payload.GetValue("S_OK");
        if (updates == nullptr || updates->GetValueSet()->GetString("Beta") != L"3.0.0.0") ++postsWithoutBeta;
    }
    EXPECT_EQ(postsWithoutBeta, 0) << "of " << reports << " reports";
    // A client key that vanishes during a query is ordinary, so it must not leave a line at level
    // 2, where the failures are logged.
    EXPECT_TRUE(host_.LinesAt(2).empty());
}

struct InfoCase {
    const char* name;
    std::optional<DWORD> updateAvailable;
    std::optional<std::wstring> app;
    // Expected reply: a "TrellanPlugin" line for Lumora, else the keyed entries.
    std::wstring lumoraLine;
    bool keyedUpdates;
    std::wstring logLine;
};

// The rows show the value as bits: 1 is for Veltrane, 2 for Lumora and 4 for both, while a request
// without an application accepts any nonzero value, here 8, and is answered as Veltrane. The 1000
// in the Lumora lines is the LastChecked time that the test stores. Application names match in any
// letter case.
const InfoCase kInfoCases[] = {
    {"NothingWaitingVeltrane", 0, L"VELTRANE", L"", false, L"[GetUpdateInfo] No update to VELTRANE"},
    {"AbsentLumora", std::nullopt, L"Lumora", L"No update,1000", false, L"[GetUpdateInfo] No update to LUMORA"},
    {"LumoraBitOnlyVeltrane", 2, L"veltrane", L"", false, L"[GetUpdateInfo] No update to VELTRANE"},
    {"LumoraBitLumora", 2, L"LUMORA", L"S_OK,Alpha,2.0.0.1", false, L"[GetUpdateInfo] S_OK,Alpha,2.0.0.1 to LUMORA"},
    {"BothBitVeltrane", 4, L"VELTRANE", L"", true, L"[GetUpdateInfo] UpdateAvailable to VELTRANE"},
    {"VeltraneBitLumora", 1, L"Lumora", L"No update,1000", false, L"[GetUpdateInfo] No update to LUMORA"},
    {"NoAppAnyBit", 8, std::nullopt, L"", true, L"[GetUpdateInfo] UpdateAvailable to VELTRANE"},
};

class GetUpdateInfoTest : public TrellanPluginTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(GetUpdateInfoTest, AnswersEachApplicationInItsShape) {
    const InfoCase& c = GetParam();
    test_registry::SetDword(kUpdateKey, L"LastChecked", 1000);
    AddClient(L"A", L"Alpha", L"2.0.0.0", L"2.0.0.1", 2);
    if (c.updateAvailable)
        test_registry::SetDword(kUpdateKey, L"UpdateAvailable", *c.updateAvailable);
    else
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateKey, L"UpdateAvailable");
    TavroValueSet reply;
    EXPECT_EQ(Run(L"GetUpdateInfo", c.app, &reply), S_OK);
    if (!c.lumoraLine.empty()) {
        EXPECT_EQ(reply.Count(), 1u);
        EXPECT_EQ(reply.GetString("TrellanPlugin"), c.lumoraLine);
    } else if (c.keyedUpdates) {
        // The three entries are S_OK with the updates, UpdateAvailable and IsCritical. This has to
        // be an assertion, since the lines below dereference them.
        ASSERT_EQ(reply.Count(), 3u);
        const TavroValueSet* updates = reply.GetValue("S_OK")->GetValueSet();
        ASSERT_NE(updates, nullptr);
        EXPECT_EQ(updates->GetString("Alpha"), L"2.0.0.1");
        const auto* available = reply.GetValue("UpdateAvailable");
        EXPECT_EQ(available->GetType(), ValueType::Int32);
        // Looks at the lowest byte alone, which is enough for the small numbers in the table.
        EXPECT_EQ(static_cast<DWORD>(available->GetData()[0]), *c.updateAvailable) << "the raw number";
        EXPECT_EQ(reply.GetValue("IsCritical")->GetType(), ValueType::Byte);
        EXPECT_EQ(reply.GetValue("IsCritical")->GetData()[0], 1);
    } else {
        ASSERT_EQ(reply.Count(), 1u);
        const auto* noUpdate = reply.GetValue("No update");
        ASSERT_NE(noUpdate, nullptr);
        EXPECT_EQ(noUpdate->GetType(), ValueType::Int32);
        // The number is stored with its low byte first: 1000 is 0x03E8, so the bytes are 232 and
        // 3, and 232 + 3 * 256 gives 1000.
        EXPECT_EQ(noUpdate->GetData()[0] | (noUpdate->GetData()[1] << 8), 1000);
    }
    EXPECT_EQ(host_.LinesAt(4).back(), c.logLine);
    const bool positive = c.updateAvailable && *c.updateAvailable != 0;
    // The line with the number is logged only when the value is present and not 0, so the other
    // rows check that it is missing.
    EXPECT_EQ(host_.HasLine(L"GetUpdateInfo : UpdateAvailable = " + std::to_wstring(c.updateAvailable.value_or(0))),
              positive);
}

INSTANTIATE_TEST_SUITE_P(States, GetUpdateInfoTest, ::testing::ValuesIn(kInfoCases), RowName());

TEST_F(TrellanPluginTest, GetUpdateInfoWithoutNewerClientsSaysNoUpdateAfterTheCountLine) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 5);
    AddClient(L"A", L"Alpha", L"2.0.0.1", L"2.0.0.1");
    TavroValueSet reply;
    EXPECT_EQ(Run(L"GetUpdateInfo", std::wstring(L"Lumora"), &reply), S_OK);
    EXPECT_EQ(reply.GetString("TrellanPlugin"), L"No update,0");
    EXPECT_EQ(host_.LinesAt(4), (std::vector<std::wstring>{L"GetUpdateInfo : UpdateAvailable = 5",
                                                           L"[GetUpdateInfo] No update to LUMORA"}));
}

TEST_F(TrellanPluginTest, GetUpdateInfoWithoutRequestAnswersOne) {
    TavroValueSet reply;
    const zorv::CommandResult answer = Plugin().GetUpdateInfo(nullptr, nullptr, &reply);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.Value(), 1);
    EXPECT_TRUE(reply.Empty());
    EXPECT_EQ(host_.LinesAt(4), (std::vector<std::wstring>{L"GetUpdateInfo : no request"}));
}

TEST_F(TrellanPluginTest, ARefusingRegistryLeavesAWorkingPluginAndFailsTheCommand) {
    // Written before the registry starts to refuse, so the 0 below comes from the refused read and
    // not from a missing value.
    test_registry::SetDword(kUpdateKey, L"LastChecked", 99);
    // Lasts until the end of the test body, so TearDown resets the real key again.
    test_registry::RefusingMachineKey refusing;
    EXPECT_EQ(Plugin().LastCheckedTime(), 0u);
    EXPECT_TRUE(Plugin().CatalogueSnapshot().empty());

    TavroValueSet reply;
    // The constructor gets over the refusal, but a command passes it on: this result wraps the
    // Win32 error 1021, 0x3FD, as a failure HRESULT.
    EXPECT_EQ(Run(L"GetUpdateInfo", std::wstring(L"VELTRANE"), &reply), static_cast<HRESULT>(0x800703FD));
    EXPECT_TRUE(reply.Empty());
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix. The system's own wording follows it and is left open.
    EXPECT_EQ(failures[0].rfind(L"[ProcessMessage] Exception = RegCreateKeyEx failed.: ", 0), 0u)
        << ToUtf8(failures[0]);
}

struct WindowCase {
    const char* name;
    DWORD updateAvailable;
    std::uint32_t secondsSinceLastCheck;  // wraps when the clock went back
    bool storedResult;
};

// The cases that may start a check on the stand-in updater.
class TrellanPluginCheckTest : public TrellanPluginTest {};

// A stored answer needs a waiting update and a check from 1 to 599 seconds ago. A distance of 0
// starts a new check, and so does a clock that was set back: -5 wraps to 4294967291 seconds, far
// outside the window.
const WindowCase kWindowCases[] = {
    {"30sAgo", 1, 30, true},
    {"599sAgo", 1, 599, true},
    {"600sAgo", 1, 600, false},
    {"SameSecond", 1, 0, false},
    {"ClockSetBack", 1, static_cast<std::uint32_t>(-5), false},
    {"NothingWaiting", 0, 30, false},
};

class UpdateCheckWindowTest : public TrellanPluginCheckTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(UpdateCheckWindowTest, DoUpdateCheckAnswersFromARecentCheckForTenMinutes) {
    const WindowCase& c = GetParam();
    AddClient(L"A", L"Alpha", L"1.0.0.0", L"1.1.0.0");
    // A check that the case starts runs on the stand-in updater and ends
    // before the test does.
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    updater.Play("app A 1.0.0.0\nstates 14\n");
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", c.updateAvailable);
    test_registry::SetDword(kUpdateKey, L"LastChecked", fakeNow - c.secondsSinceLastCheck);
    TavroValueSet reply;
    EXPECT_EQ(Run(L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    if (c.storedResult) {
        EXPECT_EQ(reply.GetString("UpdateCheck"), L"UpdateAvailable");
        EXPECT_EQ(reply.GetValue("S_OK")->GetValueSet()->GetString("Alpha"), L"1.1.0.0");
        EXPECT_EQ(Plugin().LastCheckedTime(), fakeNow - c.secondsSinceLastCheck);
        EXPECT_EQ(host_.LinesAt(4).back(), L"[DoUpdateCheck] UpdateAvailable to VELTRANE");
    } else {
        EXPECT_EQ(reply.Count(), 1u);
        EXPECT_EQ(reply.GetString("UpdateCheck"), L"BeginUpdateCheck");
        EXPECT_EQ(Plugin().LastCheckedTime(), fakeNow);
        EXPECT_EQ(host_.LinesAt(4).back(), L"[DoUpdateCheck] BeginUpdateCheck to VELTRANE");
        EXPECT_TRUE(host_.WaitForMessages(1, kCheckBoundMs)) << "the check ends";
        EXPECT_FALSE(updater.WaitForServerStop().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(LastChecked, UpdateCheckWindowTest, ::testing::ValuesIn(kWindowCases), RowName());

TEST_F(TrellanPluginCheckTest, DoUpdateCheckForLumoraAnswersInLines) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 2);
    test_registry::SetDword(kUpdateKey, L"LastChecked", fakeNow - 10);
    TavroValueSet reply;
    EXPECT_EQ(Run(L"DoUpdateCheck", std::wstring(L"lumora"), &reply), S_OK);
    // The list of updates follows the second comma, and with no clients it is empty.
    EXPECT_EQ(reply.GetString("TrellanPlugin"), L"UpdateCheck,UpdateAvailable,") << "ends in the comma";
    EXPECT_EQ(host_.LinesAt(4).back(), L"[DoUpdateCheck] UpdateAvailable to LUMORA");
}

}  // namespace
