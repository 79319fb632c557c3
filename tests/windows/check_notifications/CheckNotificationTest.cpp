// A host asks for a check; the check runs on the stand-in updater; the outcome
// reaches the asking application, and nothing reaches a host that has let go.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "HostRecorder.h"
#include "MessageFraming.h"
#include "PluginRequests.h"
#include "StandInUpdater.h"
#include "TrellanPlugin.h"
#include "UpdaterRegistry.h"

namespace {

using test_registry::AddClient;
using test_registry::kUpdateKey;

constexpr DWORD kNotificationTimeoutMs = 30000;

const char* const kSettlingScenario =
    "app VELTRANE 4.1.0.0 4.2.0.0\n"
    "states 1 7 4\n"
    "downloaded 0 2 4\n"
    "total 4 4 4\n";

std::map<std::string, std::wstring> Texts(const TavroValueSet& set) {
    std::map<std::string, std::wstring> texts;
    for (const auto& entry : set.Entries()) texts[std::string(entry.key)] = entry.value.GetText();
    return texts;
}

class CheckNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetUpdateKey();
    }
    void TearDown() override {
        if (plugin_ != nullptr) plugin_->Release();
        updater_.WaitForServerStop();
        test_registry::ResetUpdateKey();
    }

    TrellanPlugin* Plugin() {
        if (plugin_ == nullptr) {
            plugin_ = new TrellanPlugin(1);
            host_.Attach(plugin_);
        }
        return plugin_;
    }

    TavroValueSet Ask(const wchar_t* command, const std::wstring& app) {
        TavroValueSet reply;
        EXPECT_EQ(SendCommand(Plugin(), command, app, &reply), S_OK);
        return reply;
    }

    StandInUpdater updater_;
    TrellanPlugin* plugin_ = nullptr;
    HostRecorder host_;
};

TEST_F(CheckNotificationTest, VeltraneIsPostedTheUpdatesFound) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 1);
    AddClient(L"VELTRANE", L"Veltrane", L"4.1.0.0", L"4.2.0.0", 2);
    updater_.Play(kSettlingScenario);

    EXPECT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE").GetString("UpdateCheck"), L"BeginUpdateCheck");
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    const std::vector<SentMessage> posts = host_.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].bytes[2], 255) << "destination kind";
    const TavroValueSet& status = posts[0].payload;
    ASSERT_EQ(status.Count(), 3u);
    EXPECT_EQ(Texts(*status.GetValue("S_OK")->GetValueSet()), (std::map<std::string, std::wstring>{{"Veltrane", L"4.2.0.0"}}));
    EXPECT_EQ(status.GetString("UpdateCheck"), L"UpdateAvailable");
    EXPECT_EQ(status.GetValue("IsCritical")->GetData()[0], 1);
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateAvailable to VELTRANE"));
    EXPECT_EQ(Plugin()->AppStatusText("Veltrane"), L"4.2.0.0") << "the status of each application is recorded";
    EXPECT_EQ(host_.RequestCount(), 0u);
}

TEST_F(CheckNotificationTest, VeltraneIsPostedThatNothingWasFound) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 0);
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    EXPECT_EQ(Texts(host_.Posts()[0].payload),
              (std::map<std::string, std::wstring>{{"UpdateCheck", L"UpdateCheckComplete"}}));
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateCheckComplete to VELTRANE"));
}

TEST_F(CheckNotificationTest, AFailedCheckIsPostedAsAnErrorEvenForLumora) {
    updater_.Play("app VELTRANE 4.1.0.0\nstates 1 17\nerror 0x80040813\n");
    Ask(L"DoUpdateCheck", L"Lumora");
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    ASSERT_EQ(host_.PostCount(), 1u);
    EXPECT_EQ(Texts(host_.Posts()[0].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}));
}

TEST_F(CheckNotificationTest, LumoraIsSentARequestEvenWithAnEmptyUpdateList) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 2);
    AddClient(L"LUMORA", L"Lumora", L"2.0.0.0", L"2.0.0.0");
    updater_.Play(kSettlingScenario);
    EXPECT_EQ(Ask(L"DoUpdateCheck", L"lumora").GetString("TrellanPlugin"), L"UpdateCheck,BeginUpdateCheck");
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    const std::vector<SentMessage> requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const GUID lumora = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};
    EXPECT_TRUE(IsEqualGUID(requests[0].target, lumora));
    EXPECT_EQ(Texts(requests[0].payload),
              (std::map<std::string, std::wstring>{{"Cmd", L"OnUpdateCheck"},
                                                   {"TrellanPlugin", L"UpdateCheck,UpdateAvailable,"}}));
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateAvailable to LUMORA"));
    EXPECT_EQ(host_.PostCount(), 0u);
}

TEST_F(CheckNotificationTest, RequestsThatJoinARunningCheckGetOneNotification) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 14\n");
    for (int i = 0; i < 3; ++i) Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    EXPECT_FALSE(updater_.WaitForServerStop().empty());
    EXPECT_EQ(host_.PostCount(), 1u);
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 1u) << "one conversation with the updater";
}

TEST_F(CheckNotificationTest, NoCallbackReachesTheHostAfterItsLastRelease) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 1 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    for (int i = 0; i < 200 && updater_.Count("get_stateValue") == 0; ++i) Sleep(50);
    ASSERT_GT(updater_.Count("get_stateValue"), 0u) << "the check is polling";

    const std::size_t linesAtRelease = host_.Lines().size();
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
    EXPECT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    Sleep(500);
    EXPECT_EQ(host_.Lines().size(), linesAtRelease);
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 0u);
}

TEST_F(CheckNotificationTest, ARegistryErrorInTheReportIsLoggedAndPostedAsAnErrorAndTheNextCheckStillRuns) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    for (int i = 0; i < 200 && updater_.Count("get_stateValue") == 0; ++i) Sleep(50);
    {
        test_registry::RefusingMachineKey refusing;
        EXPECT_FALSE(updater_.WaitForServerStop().empty());
        for (int i = 0; i < 100 && host_.LinesAt(2).empty(); ++i) Sleep(50);
    }
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind(L"[OnUpdateCheckComplete] Exception = RegCreateKeyEx failed.: ", 0), 0u);
    ASSERT_TRUE(host_.WaitForMessages(1, kNotificationTimeoutMs));
    EXPECT_EQ(Texts(host_.Posts()[0].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}))
        << "the application still learns that its check ended";

    updater_.Play("app VELTRANE 4.2.0.0\nstates 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(2, kNotificationTimeoutMs)) << "a new check started and reported";
    EXPECT_EQ(host_.Posts()[1].payload.GetString("UpdateCheck"), L"UpdateCheckComplete");
}

std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

TEST_F(CheckNotificationTest, TheLibraryCanBeFreedWhileACheckStillRuns) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 1 1 14\n");
    HMODULE module = LoadLibraryW((ModuleFolder() + L"TrellanPlugin.dll").c_str());
    ASSERT_NE(module, nullptr);
    using QueryLibraryFn = IZorvPlugin* (*)(std::uint32_t);
    auto queryLibrary =
        reinterpret_cast<QueryLibraryFn>(reinterpret_cast<void*>(GetProcAddress(module, "QueryLibrary")));
    ASSERT_NE(queryLibrary, nullptr);
    IZorvPlugin* plugin = queryLibrary(1);
    HostRecorder host;
    host.Attach(plugin);
    TavroValueSet reply;
    EXPECT_EQ(SendCommand(plugin, L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    for (int i = 0; i < 200 && updater_.Count("get_stateValue") == 0; ++i) Sleep(50);
    ASSERT_GT(updater_.Count("get_stateValue"), 0u) << "the check is polling";

    const std::size_t linesAtRelease = host.Lines().size();
    EXPECT_EQ(plugin->Release(), 0u);
    FreeLibrary(module);
    EXPECT_NE(GetModuleHandleW(L"TrellanPlugin.dll"), nullptr) << "the check thread keeps the library loaded";

    EXPECT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    for (int i = 0; i < 100 && GetModuleHandleW(L"TrellanPlugin.dll") != nullptr; ++i) Sleep(50);
    EXPECT_EQ(GetModuleHandleW(L"TrellanPlugin.dll"), nullptr) << "unloaded once the check thread left it";
    EXPECT_EQ(host.Lines().size(), linesAtRelease);
    EXPECT_EQ(host.PostCount() + host.RequestCount(), 0u);
}

}  // namespace
