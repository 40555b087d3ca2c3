// The guard table: for every phase, what may begin, stop, pause, resume, and what a Stop or
// an interruption does; then how a retry, a capture, a question or a quit reply change it.
#include "Kestrova/recording/recording_guards.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using Stop = RecordingStopMove;
using Interruption = RecordingInterruptionMove;

struct PhaseRow {
    RecordingPhase phase;
    bool running;
    bool canBegin;
    bool canStop;
    bool mayPause;  // with a capture
    bool mayResume; // with active preferences
    Stop stop;      // with the take's files
    Interruption interruption;
};

// With a capture, active preferences, a target and files present except where a column
// says otherwise, and no retry, question or quit reply.
constexpr PhaseRow kRows[] = {
    {RecordingPhase::idle, false, true, false, false, false, Stop::ignore, Interruption::ignore},
    {RecordingPhase::selecting, false, false, false, false, false, Stop::ignore, Interruption::ignore},
    {RecordingPhase::countdown, true, false, false, false, false, Stop::cancelCountdown, Interruption::cancelCountdown},
    {RecordingPhase::starting, true, false, true, false, false, Stop::remember, Interruption::remember},
    {RecordingPhase::recording, true, false, true, true, false, Stop::finish, Interruption::finish},
    {RecordingPhase::pausing, true, false, true, false, false, Stop::remember, Interruption::remember},
    {RecordingPhase::paused, true, false, true, false, true, Stop::finish, Interruption::finish},
    {RecordingPhase::resuming, true, false, true, false, false, Stop::remember, Interruption::remember},
    {RecordingPhase::finishing, true, false, false, false, false, Stop::ignore, Interruption::remember},
    {RecordingPhase::saved, false, true, false, false, false, Stop::ignore, Interruption::ignore},
    {RecordingPhase::failed, false, true, false, false, false, Stop::ignore, Interruption::ignore},
};

TEST(RecordingGuards, EveryPhase)
{
    ASSERT_EQ(std::size(kRows), kAllRecordingPhases.size());
    for (const PhaseRow& row : kRows) {
        SCOPED_TRACE(std::string(rawValue(row.phase)));
        RecordingGuardInputs quiet{.phase = row.phase, .hasTarget = true};
        EXPECT_EQ(isTakeRunning(row.phase, false), row.running);
        EXPECT_EQ(canBeginTake(quiet), row.canBegin);
        EXPECT_EQ(mayStart(quiet), row.canBegin);
        EXPECT_EQ(canStop(quiet), row.canStop);
        EXPECT_EQ(interruptionMove(quiet), row.interruption);

        RecordingGuardInputs withTake = quiet;
        withTake.hasCapture = true;
        withTake.hasActivePreferences = true;
        withTake.hasFiles = true;
        EXPECT_EQ(mayPause(withTake), row.mayPause);
        EXPECT_EQ(mayResume(withTake), row.mayResume);
        EXPECT_EQ(stopMove(withTake), row.stop);
        // A capture alone never lets a new take begin.
        EXPECT_FALSE(canBeginTake(withTake));
    }
}

TEST(RecordingGuards, WhatHoldsEveryPhaseBack)
{
    for (RecordingPhase phase : kAllRecordingPhases) {
        SCOPED_TRACE(std::string(rawValue(phase)));
        const RecordingGuardInputs base{.phase = phase, .hasTarget = true};
        const bool mayBegin = canBeginTake(base);
        EXPECT_FALSE(canBeginTake({.phase = phase, .hasConfirmation = true}));
        EXPECT_FALSE(canBeginTake({.phase = phase, .hasQuitReply = true}));
        EXPECT_FALSE(mayStart({.phase = phase, .hasTarget = false}));
        EXPECT_EQ(mayStart(base), mayBegin);
        // Without a capture nothing pauses; without active preferences nothing resumes.
        EXPECT_FALSE(mayPause({.phase = phase, .hasCapture = false}));
        EXPECT_FALSE(mayResume({.phase = phase, .hasActivePreferences = false}));

        // A save still to be retried keeps the take running and Stop available in every phase.
        const RecordingGuardInputs retry{.phase = phase, .needsStopRetry = true, .hasCapture = true, .hasFiles = true};
        EXPECT_TRUE(isTakeRunning(phase, true));
        EXPECT_TRUE(canStop(retry));
        EXPECT_FALSE(canBeginTake(retry));
        if (phase != RecordingPhase::countdown) {
            EXPECT_EQ(interruptionMove(retry), Interruption::remember);
        }
    }
    // Retry saving from a failed take; without the take's files there is nothing to save.
    EXPECT_EQ(stopMove({.phase = RecordingPhase::failed, .needsStopRetry = true, .hasFiles = true}), Stop::finish);
    EXPECT_EQ(stopMove({.phase = RecordingPhase::failed, .needsStopRetry = true, .hasFiles = false}), Stop::ignore);
    EXPECT_EQ(stopMove({.phase = RecordingPhase::recording, .hasFiles = false}), Stop::ignore);
    // Busy steps remember a Stop even before files exist.
    EXPECT_EQ(stopMove({.phase = RecordingPhase::starting, .hasFiles = false}), Stop::remember);
}

} // namespace
} // namespace kestrova::app
