#include "ServerLifetime.h"

#include "Scenario.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace standin {
namespace lifetime {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
    // Guards every field below; changes are announced on `changed`.
    std::mutex lock;
    std::condition_variable changed;
    long liveObjects = 0;
    long serverLocks = 0;
    long callsInProgress = 0;
    // Keeps a freshly started server, which has no objects or locks yet, from stopping before its
    // first client arrives.
    bool clientServed = false;
    Clock::time_point lastCall = Clock::now();
    std::chrono::milliseconds idleTimeout{Scenario::kDefaultIdleTimeoutMs};
};

State& TheState() {
    static State state;
    return state;
}

template <class Change>
void Update(Change change) {
    State& state = TheState();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        change(&state);
    }
    state.changed.notify_all();
}

}  // namespace

void ObjectCreated() {
    Update([](State* state) { ++state->liveObjects; });
}

void ObjectDestroyed() {
    Update([](State* state) { --state->liveObjects; });
}

void LockServer(bool lock) {
    Update([lock](State* state) { state->serverLocks += lock ? 1 : -1; });
}

CallInProgress::CallInProgress() {
    Update([](State* state) {
        ++state->callsInProgress;
        state->lastCall = Clock::now();
    });
}

CallInProgress::~CallInProgress() {
    Update([](State* state) {
        --state->callsInProgress;
        state->lastCall = Clock::now();
    });
}

void NoteCreateInstance() {
    Update([](State* state) {
        state->lastCall = Clock::now();
        state->clientServed = true;
    });
}

void SetIdleTimeout(DWORD milliseconds) {
    Update([milliseconds](State* state) { state->idleTimeout = std::chrono::milliseconds(milliseconds); });
}

StopReason WaitForStop() {
    State& state = TheState();
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        if (state.clientServed && state.liveObjects <= 0 && state.serverLocks <= 0) {
            return StopReason::LastRelease;
        }
        if (state.callsInProgress > 0) {
            state.changed.wait(guard);
            continue;
        }
        const Clock::time_point deadline = state.lastCall + state.idleTimeout;
        if (Clock::now() >= deadline) {
            return StopReason::IdleTimeout;
        }
        state.changed.wait_until(guard, deadline);
    }
}

}  // namespace lifetime
}  // namespace standin
