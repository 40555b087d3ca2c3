// Background work of a run: it runs off the caller's thread, the checks around it stop it, and
// a cancel of the awaiting task reaches a running piece of work at its next check.
#include "Kestrova/transcription_core/input/background_work.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrova::transcription {
namespace {

using Code = TranscriptionError::Code;
const std::unexpected<TranscriptionError> kCancelled{TranscriptionError(Code::cancelled)};

TEST(BackgroundWork, RunsOffTheCallersThreadAndHandsTheResultBack)
{
    const auto caller = std::this_thread::get_id();
    auto worker = captureInBackground(std::string("talk.mov"), [](std::string name) {
        return std::make_pair(name + "!", std::this_thread::get_id());
    });
    EXPECT_EQ(worker.first, "talk.mov!");
    EXPECT_NE(worker.second, caller);

    auto result = prepareInBackground<int>({}, [&](const CancellationCheck&) -> std::expected<int, TranscriptionError> {
        EXPECT_NE(std::this_thread::get_id(), caller);
        return 7;
    });
    EXPECT_EQ(result, 7);
}

TEST(BackgroundWork, TheChecksAroundTheWorkDecide)
{
    // Which call of the check throws: the first keeps the work from running, the second drops
    // its result; the work's own error comes back as it is.
    for (int throwingCall : {1, 2}) {
        SCOPED_TRACE(throwingCall);
        int calls = 0;
        bool ran = false;
        auto result = prepareInBackground<int>(
            [&] {
                if (++calls == throwingCall)
                    throw TranscriptionError(Code::cancelled);
            },
            [&](const CancellationCheck&) -> std::expected<int, TranscriptionError> {
                ran = true;
                return 1;
            });
        EXPECT_EQ(result, kCancelled);
        EXPECT_EQ(ran, throwingCall == 2);
    }
    auto failed = prepareInBackground<int>({}, [](const CancellationCheck&) -> std::expected<int, TranscriptionError> {
        return std::unexpected(Code::sourceUnreadable);
    });
    EXPECT_EQ(failed, std::unexpected(TranscriptionError(Code::sourceUnreadable)));
}

TEST(BackgroundWork, AnOuterControlAlreadyCancelledKeepsTheRequestWorkFromRunning)
{
    TranscriptionControl outer;
    outer.cancel();
    bool ran = false;
    auto result = withRequestCancellation<std::string>(outer, base::CancelToken(),
                                                       [&](const CancellationCheck&) -> std::expected<std::string, TranscriptionError> {
                                                           ran = true;
                                                           return "body";
                                                       });
    EXPECT_EQ(result, kCancelled);
    EXPECT_FALSE(ran);
}

TEST(BackgroundWork, CancellingTheAwaitingTaskReachesTheRunningWork)
{
    // A work that checks between its steps stops at the next check; one that never checks is
    // finished and its result dropped.
    for (bool checksItself : {true, false}) {
        SCOPED_TRACE(checksItself);
        TranscriptionControl outer;
        base::CancelToken task;
        std::promise<void> started;
        std::promise<void> cancelled;
        bool finished = false;
        std::thread canceller([&] {
            started.get_future().wait();
            task.cancel();
            cancelled.set_value();
        });
        auto result = withRequestCancellation<std::string>(
            outer, task, [&](const CancellationCheck& check) -> std::expected<std::string, TranscriptionError> {
                started.set_value();
                cancelled.get_future().wait();
                if (checksItself)
                    check();
                finished = true;
                return "text";
            });
        canceller.join();
        EXPECT_EQ(result, kCancelled);
        EXPECT_EQ(finished, !checksItself);
        EXPECT_FALSE(outer.isCancelled()) << "the task's cancel stays with the request";
    }
}

} // namespace
} // namespace kestrova::transcription
