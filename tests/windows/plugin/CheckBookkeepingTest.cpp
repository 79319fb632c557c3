// The bookkeeping of the update checks, alone: each row is a sequence of what
// the commands, the check threads and the host's last release tell it, with
// what the plug-in does on each. The plug-in relies on the object being freed
// exactly once, with the host's flags, only after the host's release and the
// end of its last check thread, and on every asker being told exactly once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/CheckBookkeeping.h"

using trellan::CheckBookkeeping;

namespace {

enum class Event {
    AskVeltrane,       // DoUpdateCheck from Veltrane that begins or joins a check
    AskLumora,         // the same from Lumora
    ThreadStarts,      // the check thread that an ask decided on is being started
    ThreadNotStarted,  // ...and could not be: the ask's command ends it untold
    EndsUntold,        // a thread ends, or could not start, without an outcome
    Outcome,           // a report of the check, told to the askers it is for
    ThreadFinishes,    // a check thread's last act on the object
    HostReleases,      // the host's last release
};

// The flags that the host's last release passes: free the object's memory.
constexpr unsigned kHostDeleteFlags = 1;

struct Step {
    Event event;
    // What the plug-in does: "start" a check thread or "join" the waiting one
    // for an ask; "tell" and the applications told, or "tell nobody", for an
    // outcome; "free" the object or "keep" it at a thread's end and at the
    // host's release; nothing for the rest.
    std::string decision;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

std::string Told(const CheckBookkeeping::Askers& askers) {
    if (!askers.Any()) return "tell nobody";
    std::string told = "tell";
    if (askers.veltrane) told += " Veltrane";
    if (askers.lumora) told += " Lumora";
    return told;
}

std::string FreedWith(unsigned flags) {
    return flags == kHostDeleteFlags ? "free" : "free with flags " + std::to_string(flags);
}

std::string Apply(CheckBookkeeping& checks, Event event) {
    switch (event) {
        case Event::AskVeltrane:
        case Event::AskLumora:
            return checks.AddAsker(event == Event::AskLumora) ? "start" : "join";
        case Event::ThreadStarts:
            checks.ThreadStarting();
            return "";
        case Event::ThreadNotStarted:
            checks.ThreadNotStarted();
            return "";
        case Event::EndsUntold:
            checks.ThreadEndedUntold();
            return "";
        case Event::Outcome:
            return Told(checks.TakeAskers());
        case Event::ThreadFinishes: {
            const std::optional<unsigned> deleteFlags = checks.ThreadFinished();
            return deleteFlags ? FreedWith(*deleteFlags) : "keep";
        }
        case Event::HostReleases:
            return checks.ReleasedByHost(kHostDeleteFlags) ? "free" : "keep";
    }
    return "unknown event";
}

using E = Event;

const SequenceCase kSequences[] = {
    {"AskStartsAThreadAndTheHostFreesAfterIt",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Veltrane"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    {"ReleaseWithoutACheckFreesAtOnce", {{E::HostReleases, "free"}}},
    // Both applications ask while the thread waits: one thread, one outcome for both.
    {"AskersWhileAThreadWaitsJoinIt",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::AskLumora, "join"},
      {E::AskVeltrane, "join"},
      {E::Outcome, "tell Veltrane Lumora"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    // The error or upgrade report that follows an outcome tells no one twice.
    {"EachAskerIsToldOnce",
     {{E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Lumora"},
      {E::Outcome, "tell nobody"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    // Once the last asker of a check has its outcome, the next ask needs a
    // thread of its own, even while the first one still runs.
    {"AskAfterTheOutcomeStartsANewThread",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Veltrane"},
      {E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Lumora"},
      {E::ThreadFinishes, "keep"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    {"ReleaseDuringACheckLeavesTheFreeToTheThread",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::HostReleases, "keep"},
      {E::Outcome, "tell Veltrane"},
      {E::ThreadFinishes, "free"}}},
    {"LastOfTwoThreadsFreesAfterTheRelease",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Veltrane"},
      {E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::HostReleases, "keep"},
      {E::ThreadFinishes, "keep"},
      {E::Outcome, "tell Lumora"},
      {E::ThreadFinishes, "free"}}},
    // A thread whose wait ended without an outcome (out of memory) still frees
    // a released object, and its asker is told by the next check.
    {"ThreadEndedUntoldAfterTheReleaseFrees",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::HostReleases, "keep"},
      {E::EndsUntold, ""},
      {E::ThreadFinishes, "free"}}},
    {"AskersOfAThreadEndedUntoldAreToldByTheNextCheck",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::EndsUntold, ""},
      {E::ThreadFinishes, "keep"},
      {E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Veltrane Lumora"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    // A thread that could not start holds nothing: the next ask starts one, and
    // the earlier asker is told with it.
    {"AskersOfAThreadThatCouldNotStartAreToldByTheNext",
     {{E::AskVeltrane, "start"},
      {E::ThreadStarts, ""},
      {E::ThreadNotStarted, ""},
      {E::EndsUntold, ""},
      {E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::Outcome, "tell Veltrane Lumora"},
      {E::ThreadFinishes, "keep"},
      {E::HostReleases, "free"}}},
    {"ReleaseAfterAThreadCouldNotStartFreesAtOnce",
     {{E::AskLumora, "start"},
      {E::ThreadStarts, ""},
      {E::ThreadNotStarted, ""},
      {E::EndsUntold, ""},
      {E::HostReleases, "free"}}},
};

class CheckBookkeepingTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CheckBookkeepingTest, DecidesEachEventAsTheRowSays) {
    CheckBookkeeping checks;
    bool freed = false;
    const std::vector<Step>& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_FALSE(freed) << "step " << i << " comes after the object was freed";
        const std::string decision = Apply(checks, steps[i].event);
        EXPECT_EQ(decision, steps[i].decision) << "step " << i;
        freed = decision.rfind("free", 0) == 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CheckBookkeepingTest, ::testing::ValuesIn(kSequences), RowName());

}  // namespace
