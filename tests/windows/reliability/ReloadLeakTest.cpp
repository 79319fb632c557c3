// A host that reloads the plug-in while threads of its own call it, as a
// service does on every configuration change: after a thousand cycles of
// loading, commands from four host threads and unloading, the process holds
// no more handles, threads, TLS slots or memory than after the first few cycles.
//
// The host's threads outlive every unload. Whatever the plug-in's own copy of
// the C++ threads runtime keeps for such a thread (it frees its per-thread
// records only when the thread exits) is left behind at every unload, once
// per host thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "ProcessCensus.h"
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
const std::wstring kCommandLine = L"ProcessRequest, Cmd:GetUpdateInfo";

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

class ReliabilityReload : public ::testing::Test {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", 1);
        test_registry::AddClient(L"Veltrane", L"Veltrane", L"4.1.0.0", L"4.2.0.0");
        for (int index = 0; index < kHostThreads; ++index) hostThreads_.emplace_back([this, index] { Serve(index); });
    }
    void TearDown() override {
        gate_.Stop();
        for (std::thread& thread : hostThreads_) thread.join();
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
        for (const LoggedLine& line : host.Lines()) commandLines += line.text == kCommandLine ? 1 : 0;
        if (commandLines != kHostThreads) ++cyclesWithoutEveryLogLine_;
        return plugin.Unload(kUnloadBoundMs);
    }

    std::atomic<int> failedCommands_{0};
    int cyclesWithoutEveryLogLine_ = 0;

private:
    void Serve(int index) {
        const std::wstring app = index % 2 == 0 ? L"VELTRANE" : L"Lumora";
        int seen = 0;
        while (host_abi::PluginObject* plugin = gate_.WaitForCycle(&seen)) {
            TavroValueSet reply;
            if (SendCommand(plugin, L"GetUpdateInfo", app, &reply) != S_OK) ++failedCommands_;
            gate_.CommandSent();
        }
    }

    CycleGate gate_;
    std::vector<std::thread> hostThreads_;
};

TEST_F(ReliabilityReload, AThousandReloadsWithFourCallingHostThreadsLeaveNothingBehind) {
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
    const ProcessCensus warm = ProcessCensus::Take();
    for (int cycle = kWarmUpCycles; cycle < kCycles; ++cycle) ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
    // Counted once the handle count has come down to the baseline, or after a
    // bound: a handle that closes a little late is no leak.
    WaitForHandleCountAtMost(warm.handles, kHandlesSettleBoundMs);
    const ProcessCensus last = ProcessCensus::Take();
    std::cout << "after " << kWarmUpCycles << " cycles: " << warm << "\nafter " << kCycles << " cycles: " << last
              << std::endl;

    EXPECT_EQ(failedCommands_.load(), 0);
    EXPECT_EQ(cyclesWithoutEveryLogLine_, 0) << "cycles in which a host thread's command logged no line";
    EXPECT_LE(last.handles, warm.handles);
    EXPECT_LE(last.threads, warm.threads);
    EXPECT_LE(last.nextTlsSlot, warm.nextTlsSlot);
    EXPECT_LE(last.privateBytes, warm.privateBytes + kHeapStepBytes);
}

}  // namespace
