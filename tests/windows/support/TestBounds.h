#pragma once
// How long a test waits for something that should happen: each bound below
// is for one kind of wait, named for what it waits for. A wait that runs out
// fails the test (or, for the probes, records a blocked call), so each bound
// is at least five times the slowest time measured for what it waits for,
// idle, on two CPUs and under load; docs/testing.md gives the figures.
// Plain unsigned long (DWORD under Windows), so that the MSVC-ABI host, which
// has no Windows headers, uses the same bounds.

// One check on the stand-in updater, or a part of its conversation with the
// server, runs to its end: its askers are told, its thread leaves the process
// and, when nothing else holds the library, the library with it.
constexpr unsigned long kCheckBoundMs = 60000;

// A hundred checks begin while host threads keep sending commands.
constexpr unsigned long kChecksBeginBoundMs = 240000;

// Every check that eight host threads began ends and tells its askers.
constexpr unsigned long kChecksSettleBoundMs = 120000;

// A call of the host into the plug-in returns: a liveness bound, since every
// call answers within milliseconds and one that waits for a check's end
// within seconds; no return in this time is a deadlock.
constexpr unsigned long kHostCallBoundMs = 60000;

// The library leaves the process once it is released and no check thread
// holds it.
constexpr unsigned long kUnloadBoundMs = 30000;

// The three commands that a probing host sends from inside a call-out answer;
// past this the call-out counts as blocked by a lock held across it.
constexpr unsigned long kProbedCommandsBoundMs = 10000;

// The stand-in server logs its end: past its default idle timeout (30 s), so
// that a server that ends by that timeout is still seen to end.
constexpr unsigned long kServerStopBoundMs = 60000;

// The stand-in server's process is gone after its last release or its
// logged end.
constexpr unsigned long kServerExitBoundMs = 10000;

// A stand-in server given an idle timeout of 1.5 s, whose client stopped
// calling, has ended by it: short of the server's default idle timeout
// (30 s), so that a server that ignores the timeout it was given fails.
constexpr unsigned long kIdleServerExitBoundMs = 10000;

// A program that a test starts runs to its end: the stand-in server's
// registration switches, a zorvhost run.
constexpr unsigned long kProgramRunBoundMs = 60000;

// A stand-in program that LaunchUpdater starts writes its record or ends, and
// the hooks of two threads that LaunchUpdater runs meet.
constexpr unsigned long kLaunchedProgramBoundMs = 20000;

// A process that the test terminated has ended.
constexpr unsigned long kTerminatedProcessBoundMs = 20000;

// The shell that stops or resumes the stand-in server has signalled it.
constexpr unsigned long kSignalBoundMs = 30000;

// The process's handle count falls back once a server or a check thread
// that held handles has gone.
constexpr unsigned long kHandlesSettleBoundMs = 10000;

// The bound on each call of a check into the server that the tests set in
// the check driver: more than five times the slowest call measured, a
// server's activation at 1.08 s (docs/reliability.md).
constexpr unsigned long kTestServerCallBoundMs = 6000;

// The askers of a check whose server call overran kTestServerCallBoundMs are
// told that the check was given up.
constexpr unsigned long kGivenUpBoundMs = kTestServerCallBoundMs + 60000;
