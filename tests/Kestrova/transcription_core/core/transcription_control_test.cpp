// The run's cancellation handle: a cancel reaches the bound task, and either of two controls stops.
#include "Kestrova/transcription_core/core/transcription_control.h"

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using Code = TranscriptionError::Code;

// Checks TranscriptionControl, which passes a cancel on to a bound cancel token and to any
// registered extraction job or probe token, and reports it through throwIfCancelled as a cancelled
// error. A cancel made before binding or registering is applied as soon as the token or job
// arrives. Clearing a registration stops later cancels from reaching it.
TEST(TranscriptionControl, CancelReachesTheTaskWhenEverItIsBound)
{
    TranscriptionControl late;
    late.cancel();
    base::CancelToken boundAfter;
    late.bind(boundAfter);
    EXPECT_TRUE(boundAfter.isCancelled());

    TranscriptionControl early;
    base::CancelToken boundBefore;
    early.bind(boundBefore);
    EXPECT_FALSE(boundBefore.isCancelled());
    EXPECT_TRUE(early.throwIfCancelled().has_value());
    early.cancel();
    // Cancelling twice is allowed and changes nothing.
    early.cancel();
    EXPECT_TRUE(boundBefore.isCancelled());
    EXPECT_EQ(early.throwIfCancelled(), std::unexpected(TranscriptionError(Code::cancelled)));
}

TEST(TranscriptionControl, EitherOfTwoControlsCancels)
{
    TranscriptionControl own;
    TranscriptionControl outer;
    EXPECT_TRUE(own.throwIfCancelled(&outer).has_value());
    outer.cancel();
    // The outer control counts only when passed in, and its cancel then fails the check.
    EXPECT_EQ(own.throwIfCancelled(&outer), std::unexpected(TranscriptionError(Code::cancelled)));
    // The outer cancel is not copied into the own control, so checking without the outer still
    // succeeds.
    EXPECT_TRUE(own.throwIfCancelled().has_value());
}

TEST(TranscriptionControl, CancelReachesTheRegisteredExtractionAndProbe)
{
    TranscriptionControl control;
    auto extraction = std::make_shared<engine::ConversionJob>(engine::ConversionRequest{});
    base::CancelToken probe;
    control.registerExtraction(extraction);
    control.registerProbe(probe);
    EXPECT_FALSE(extraction->isCancelled());
    control.cancel();
    EXPECT_TRUE(extraction->isCancelled());
    EXPECT_TRUE(probe.isCancelled());
    // A cancelled probe is given the control's grace period.
    EXPECT_EQ(probe.graceSeconds(), TranscriptionControl::kGraceSeconds);

    // Registered after the cancel: stopped before it can start.
    base::CancelToken laterProbe;
    control.registerProbe(laterProbe);
    EXPECT_TRUE(laterProbe.isCancelled());

    // Cleared: a later cancel no longer reaches it.
    TranscriptionControl other;
    base::CancelToken finished;
    other.registerProbe(finished);
    other.clearProbe();
    other.clearExtraction();
    other.cancel();
    EXPECT_FALSE(finished.isCancelled());
}

} // namespace
} // namespace kestrova::transcription
