// The run's cancellation handle: a cancel reaches the bound task, and either of two controls stops.
#include "Kestrova/transcription/core/transcription_control.h"

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using Code = TranscriptionError::Code;

// A cancel given before bind still reaches the token once it is bound. A second cancel changes
// nothing.
TEST(TranscriptionControl, CancelReachesTheTaskWhenEverItIsBound)
{
    TranscriptionControl late;
    // Cancelled while no token is bound yet.
    late.cancel();
    platform::CancelToken boundAfter;
    late.bind(boundAfter);
    EXPECT_TRUE(boundAfter.isCancelled());

    TranscriptionControl early;
    platform::CancelToken boundBefore;
    early.bind(boundBefore);
    EXPECT_FALSE(boundBefore.isCancelled());
    // Not cancelled yet, so the result holds a value instead of the cancelled error.
    EXPECT_TRUE(early.throwIfCancelled().has_value());
    early.cancel();
    early.cancel();
    EXPECT_TRUE(boundBefore.isCancelled());
    EXPECT_EQ(early.throwIfCancelled(), std::unexpected(TranscriptionError(Code::cancelled)));
}

// throwIfCancelled with an outer control reports a cancel from either one. Without it, only the
// control's own state counts.
TEST(TranscriptionControl, EitherOfTwoControlsCancels)
{
    TranscriptionControl own;
    TranscriptionControl outer;
    EXPECT_TRUE(own.throwIfCancelled(&outer).has_value());
    outer.cancel();
    EXPECT_EQ(own.throwIfCancelled(&outer), std::unexpected(TranscriptionError(Code::cancelled)));
    // The outer cancel did not reach the own control itself.
    EXPECT_TRUE(own.throwIfCancelled().has_value());
}

} // namespace
} // namespace kestrova::transcription
