#pragma once

#include <windows.h>

namespace standin {

enum class StopReason { LastRelease, IdleTimeout };

// Tracks the objects and locks that keep the server process alive and the time of the last call.
namespace lifetime {

void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);
// Every call counts as activity for the idle timeout, from its start to its end; a
// CreateInstance request, even a failed one, also means that a client has been served.
class CallInProgress {
public:
    CallInProgress();
    ~CallInProgress();
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};
void NoteCreateInstance();
void SetIdleTimeout(DWORD milliseconds);

// Blocks until a client has been served and nothing holds the server any more, or until
// no call has been under way for the idle timeout.
StopReason WaitForStop();

}  // namespace lifetime
}  // namespace standin
