// One public log line per trim or Fast cut event, written by the application and the
// command-line tool alike: identifiers, counts, flags and reason words, never a file name or
// a message text.
#pragma once

#include "converter_engine/fast_cut.h"
#include "converter_engine/job_failure.h"
#include "kestrova_base/log/logger.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace kestrova::presets::TrimDiagnostics {

// Each enumeration's raw value is its case name. Never renumber.
enum class Operation {
    review, plan, approval, recovery, editor, clipsSave, clipsLoad, preview, suggestions, keyframes, waveform, cut,
    dryRun, verification, frames
};
enum class Outcome { started, succeeded, failed, cancelled, rejected, closed };
enum class Scope { none, batch, file, clips };
enum class Role { gui, cli };

std::string_view rawValue(Operation operation);
std::string_view rawValue(Outcome outcome);
std::string_view rawValue(Scope scope);
std::string_view rawValue(Role role);

// The case whose raw value is exactly `text` (case-sensitive); none for any other text.
template <typename E>
std::optional<E> fromRawValue(std::string_view text);
template <>
std::optional<Operation> fromRawValue<Operation>(std::string_view text);
template <>
std::optional<Outcome> fromRawValue<Outcome>(std::string_view text);
template <>
std::optional<Scope> fromRawValue<Scope>(std::string_view text);
template <>
std::optional<Role> fromRawValue<Role>(std::string_view text);

// The task that waited for the work was cancelled.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};
// Any error the log can only name as "other" (probe, keyframe, waveform, clip-list errors…).
struct OtherError {
    bool operator==(const OtherError&) const = default;
};
using Error = std::variant<engine::JobFailure, engine::FastCut::Failure, Cancellation, OtherError>;

// The reason word of an error: cancelled, a Fast cut refusal's name, or the job step's group
// (probe, cut, verification, encode, output, other).
std::string_view failureReason(const Error& error);

// The logger of these lines: category "trim" of the product's subsystem, made once.
const base::Logger& logger();

// Writes one line "trim role=… operation=… outcome=… id=… scope=… count=… elapsed_ms=…", then the
// plan's and the error's fields when given; at the error level when the outcome is failed.
// `id` is a UUID text and is written upper-case. A negative count is written as 0; the elapsed
// time is capped at a day and written as 0 when negative or not finite. Any thread; never fails.
void record(Operation operation, Outcome outcome, std::string_view id, Role role = Role::gui,
            Scope scope = Scope::none, std::int64_t count = 0,
            const std::optional<engine::FastCut::Plan>& plan = std::nullopt,
            const std::optional<Error>& error = std::nullopt, double elapsedSeconds = 0);

} // namespace kestrova::presets::TrimDiagnostics
