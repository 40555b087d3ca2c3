// Stops a child whose output has stopped moving: a hung network source or decoder must not
// hold the one-job-at-a-time queue forever.
#pragma once

#include "converter_engine/engine_texts.h"
#include "kestrova_base/processes/process_runner.h"

#include <memory>
#include <string_view>

namespace kestrova::engine {

inline constexpr double kStalledGraceSeconds = 1;

// Checked on the shared timer thread; once destroyed it never touches the runner again.
// noteActivity may be called from any thread (the pipe readers).
class StallWatchdog {
public:
    StallWatchdog(base::ProcessRunner& runner, double stallSeconds);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    void noteActivity();
    // The child was cancelled because nothing arrived for the period.
    bool fired() const;

    struct State; // shared with the timer's callbacks

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrova::engine
