// A host that reloads the plug-in while threads of its own call it, as a
// service does on every configuration change: after a thousand cycles of
// loading, commands from four host threads and unloading, the process holds
// no more handles, threads, TLS slots or memory than after the first few cycles.
// Each row runs the cycles in one state of the updater's registry: answers to
// give, a registry that refuses every key, a front-end that cannot be probed.
//
// The host's threads outlive every unload. Whatever the plug-in's own copy of
// the C++ threads runtime keeps for such a thread (it frees its per-thread
// records only when the thread exits, and makes one when the thread throws) is
// left behind at every unload, once per host thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "ProcessCensus.h"
#include "RowName.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"

using namespace zorv;

namespace {

constexpr int kHostThreads = 4;
constexpr int kCycles = 1000;
// The baseline is taken after these: the first cycles create what Wine and
// the test's own runtime keep for the rest of the process.
constexpr int kWarmUpCycles = 5;
// The heap takes address space in blocks of its own, so its private bytes may
// step up once without any leak. What the C++ runtime reserves as the library
// loads is about 73 KiB a reload, 71 MiB over the run, had it been kept.
constexpr std::size_t kHeapStepBytes = 1024 * 1024;
const std::wstring kCommandLinePrefix = L"ProcessRequest, Cmd:";

struct SentCommand {
    const wchar_t* command;
    HRESULT result;  // what the host gets, for either application
};

enum class RegistryState {
    // Updates waiting for a client, so that GetUpdateInfo reads the clients.
    UpdatesWaiting,
    // HKEY_LOCAL_MACHINE refuses the updater's keys for the whole run: the
    // plug-in's construction and every command meet a refused key.
    RefusingEveryKey,
    // The front-end lies on a share that cannot be reached: Wine answers its
    // existence test with ERROR_BAD_DEV_TYPE, which decides nothing.
    FrontEndUndecidable,
};

struct ReloadCase {
    const char* name;
    RegistryState registry;
    std::vector<SentCommand> commands;  // sent in order by each host thread, every cycle
};

constexpr HRESULT kChildMustBeVolatile = HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE);

const ReloadCase kReloadCases[] = {
    {"GetUpdateInfo", RegistryState::UpdatesWaiting, {{L"GetUpdateInfo", S_OK}}},
    {"EveryCommandMeetsARefusedKey",
     RegistryState::RefusingEveryKey,
     {{L"GetUpdateInfo", kChildMustBeVolatile}, {L"DoUpdateCheck", kChildMustBeVolatile}, {L"LaunchUpdater", S_OK}}},
    {"FrontEndProbeCannotDecide", RegistryState::FrontEndUndecidable, {{L"LaunchUpdater", S_OK}}},
};

// Hands each cycle's plug-in to the host threads and returns once each of them
// has sent its command to it.
class CycleGate {
public:
    void RunCycle(host_abi::PluginObject* plugin) {
        std::unique_lock<std::mutex> lock(mutex_);
        plugin_ = plugin;
        ++cycle_;
        pending_ = kHostThreads;
        changed_.notify_all();
        changed_.wait(lock, [this] { return pending_ == 0; });
        plugin_ = nullptr;
    }
    // For a host thread: the plug-in of the cycle after *seen, or null once the test stops.
    host_abi::PluginObject* WaitForCycle(int* seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || cycle_ != *seen; });
        *seen = cycle_;
        return stopping_ ? nullptr : plugin_;
    }
    void CommandSent() {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
        changed_.notify_all();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    host_abi::PluginObject* plugin_ = nullptr;
    int cycle_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
};

class ReliabilityReload : public ::testing::TestWithParam<ReloadCase> {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        switch (GetParam().registry) {
            case RegistryState::UpdatesWaiting:
                test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", 1);
                test_registry::AddClient(L"Veltrane", L"Veltrane", L"4.1.0.0", L"4.2.0.0");
                break;
            case RegistryState::RefusingEveryKey:
                refusing_ = std::make_unique<test_registry::RefusingMachineKey>();
                break;
            case RegistryState::FrontEndUndecidable:
                test_registry::SetString(test_registry::kUpdateKey, L"path", L"\\\\nohost\\share\\Main.exe");
                test_registry::SetString(test_registry::kUpdateKey, L"version", L"2.0.1.5");
                break;
        }
        for (int index = 0; index < kHostThreads; ++index) hostThreads_.emplace_back([this, index] { Serve(index); });
    }
    void TearDown() override {
        gate_.Stop();
        for (std::thread& thread : hostThreads_) thread.join();
        refusing_.reset();
        test_registry::ResetUpdateKey();
    }

    // One cycle as the host runs it; false when the plug-in could not be loaded or did not leave.
    bool LoadUseAndUnload() {
        LoadedPlugin plugin;
        if (!plugin.Ready()) return false;
        HostRecorder host;
        host.Attach(plugin.Get());
        gate_.RunCycle(plugin.Get());
        std::size_t commandLines = 0;
        for (const LoggedLine& line : host.Lines()) commandLines += line.text.rfind(kCommandLinePrefix, 0) == 0 ? 1 : 0;
        if (commandLines != kHostThreads * GetParam().commands.size()) ++cyclesWithoutEveryLogLine_;
        return plugin.Unload(kUnloadBoundMs);
    }

    std::atomic<int> failedCommands_{0};
    int cyclesWithoutEveryLogLine_ = 0;

private:
    // Runs on a host thread: its commands are answered with the results the
    // host expects; any other result counts as failed.
    void Serve(int index) {
        const std::wstring app = index % 2 == 0 ? L"VELTRANE" : L"Lumora";
        const std::vector<SentCommand>& commands = GetParam().commands;
        int seen = 0;
        while (host_abi::PluginObject* plugin = gate_.WaitForCycle(&seen)) {
            for (const SentCommand& sent : commands) {
                TavroValueSet reply;
                if (SendCommand(plugin, sent.command, app, &reply) != sent.result) ++failedCommands_;
            }
            gate_.CommandSent();
        }
    }

    std::unique_ptr<test_registry::RefusingMachineKey> refusing_;
    CycleGate gate_;
    std::vector<std::thread> hostThreads_;
};

TEST_P(ReliabilityReload, AThousandReloadsWithFourCallingHostThreadsLeaveNothingBehind) {
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
    const ProcessCensus warm = ProcessCensus::Take();
    for (int cycle = kWarmUpCycles; cycle < kCycles; ++cycle) ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
    // Counted once the handle count has come down to the baseline, or after a
    // bound: a handle that closes a little late is no leak.
    WaitForHandleCountAtMost(warm.handles, kHandlesSettleBoundMs);
    const ProcessCensus last = ProcessCensus::Take();
    std::cout << "after " << kWarmUpCycles << " cycles: " << warm << "\nafter " << kCycles << " cycles: " << last
              << std::endl;

    EXPECT_EQ(failedCommands_.load(), 0) << "commands answered with another result than the host expects";
    EXPECT_EQ(cyclesWithoutEveryLogLine_, 0) << "cycles in which a host thread's command logged no line";
    EXPECT_LE(last.handles, warm.handles);
    EXPECT_LE(last.threads, warm.threads);
    EXPECT_LE(last.nextTlsSlot, warm.nextTlsSlot);
    EXPECT_LE(last.privateBytes, warm.privateBytes + kHeapStepBytes);
}

INSTANTIATE_TEST_SUITE_P(Registries, ReliabilityReload, ::testing::ValuesIn(kReloadCases), RowName());

}  // namespace
