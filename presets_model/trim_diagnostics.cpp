/*
 * Writes one key=value log line per trim event. Each enumeration maps to and from its raw word
 * through a small pair table searched linearly, so a new case needs a table entry. record writes
 * the fixed fields in order, then the plan's fields and the error's fields when they are given.
 * failureReason reduces an error to a fixed reason word. Identifiers are filtered to UUID
 * characters and times are clamped, so only bounded values reach the line, and failed outcomes go
 * to the error level of the shared "trim" logger.
 */
#include "presets_model/trim_diagnostics.h"

#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace kestrova::presets::TrimDiagnostics {

namespace {

// Caps elapsed time at one day in seconds, which keeps the product with 1000 well inside int64.
constexpr double kLongestElapsedSeconds = 86400;

// Pairs each case with its raw word, which must equal the enumerator's name. Entry order does not
// affect lookups.
constexpr std::array kOperations = {
    std::pair{Operation::review, std::string_view("review")},
    std::pair{Operation::plan, std::string_view("plan")},
    std::pair{Operation::approval, std::string_view("approval")},
    std::pair{Operation::recovery, std::string_view("recovery")},
    std::pair{Operation::editor, std::string_view("editor")},
    std::pair{Operation::clipsSave, std::string_view("clipsSave")},
    std::pair{Operation::clipsLoad, std::string_view("clipsLoad")},
    std::pair{Operation::preview, std::string_view("preview")},
    std::pair{Operation::suggestions, std::string_view("suggestions")},
    std::pair{Operation::keyframes, std::string_view("keyframes")},
    std::pair{Operation::waveform, std::string_view("waveform")},
    std::pair{Operation::cut, std::string_view("cut")},
    std::pair{Operation::dryRun, std::string_view("dryRun")},
    std::pair{Operation::verification, std::string_view("verification")},
    std::pair{Operation::frames, std::string_view("frames")},
};
constexpr std::array kOutcomes = {
    std::pair{Outcome::started, std::string_view("started")},
    std::pair{Outcome::succeeded, std::string_view("succeeded")},
    std::pair{Outcome::failed, std::string_view("failed")},
    std::pair{Outcome::cancelled, std::string_view("cancelled")},
    std::pair{Outcome::rejected, std::string_view("rejected")},
    std::pair{Outcome::closed, std::string_view("closed")},
};
constexpr std::array kScopes = {
    std::pair{Scope::none, std::string_view("none")},
    std::pair{Scope::batch, std::string_view("batch")},
    std::pair{Scope::file, std::string_view("file")},
    std::pair{Scope::clips, std::string_view("clips")},
};
constexpr std::array kRoles = {
    std::pair{Role::gui, std::string_view("gui")},
    std::pair{Role::cli, std::string_view("cli")},
};

// Searches the table for the value. A value with no entry gives an empty view, which record writes
// as an empty field.
template <typename E, std::size_t N>
std::string_view nameIn(const std::array<std::pair<E, std::string_view>, N>& table, E value)
{
    for (const auto& [entry, name] : table) {
        if (entry == value)
            return name;
    }
    return {};
}

// Matches the text exactly, with case. The first matching entry wins.
template <typename E, std::size_t N>
std::optional<E> caseIn(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text)
{
    for (const auto& [entry, name] : table) {
        if (name == text)
            return entry;
    }
    return std::nullopt;
}

std::string_view fastCutFailureName(engine::FastCut::Failure failure)
{
    switch (failure) {
    case engine::FastCut::Failure::unsupported:
        return "unsupported";
    case engine::FastCut::Failure::range:
        return "range";
    case engine::FastCut::Failure::boundary:
        return "boundary";
    case engine::FastCut::Failure::changed:
        return "changed";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "other";
}

// The checks run in order: cancellation first, then a Fast cut refusal recognised from the stderr
// tail, and only then the step's group. For example, step "copy" with an unrecognised tail gives
// "output".
std::string_view jobFailureReason(const engine::JobFailure& failure)
{
    if (failure.wasCancelled)
        return "cancelled";
    // A planning failure carries the refusal's own sentence as its whole text.
    if (auto refusal = engine::FastCut::failureFromMessage(failure.stderrTail))
        return fastCutFailureName(*refusal);
    const std::string_view step = failure.step;
    if (step == "ffprobe" || step == "probe")
        return "probe";
    if (step == "cut")
        return "cut";
    if (step == "verify")
        return "verification";
    if (step == "ffmpeg")
        return "encode";
    if (step == "write" || step == "copy" || step == "publish")
        return "output";
    return "other";
}

// NaN, infinity and negative times give 0. Other times are capped, then truncated toward zero, so
// 1.2345 s gives 1234 ms and 90000 s gives 86400000.
std::int64_t elapsedMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return static_cast<std::int64_t>(std::min(seconds, kLongestElapsedSeconds) * 1000);
}

// Only the characters of an upper-case UUID text reach the line.
std::string idText(std::string_view id)
{
    std::string text;
    text.reserve(id.size());
    // Lower-case hex letters are upper-cased, and any other character outside 0–9, A–F and '-'
    // becomes '?'. So "ab-9z" is written "AB-9?", with the same length as the input.
    for (char c : id) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        const bool uuidCharacter = base::isAsciiDigit(c) || (c >= 'A' && c <= 'F') || c == '-';
        text.push_back(uuidCharacter ? c : '?');
    }
    return text;
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

void appendPlan(std::string& line, const engine::FastCut::Plan& plan)
{
    // The plan counts as expanded when it starts before the requested start or ends past the
    // requested end. Only counts of tracks and chapters are written, never their names.
    const bool expanded = plan.start < plan.requestedStart || plan.end > plan.requestedEnd;
    line += " expanded=";
    line += flag(expanded);
    line += " whole_file=";
    line += flag(plan.widenedToWholeFile());
    line += " kept_tracks=" + base::formatInt(static_cast<std::int64_t>(plan.retainedTracks.size()));
    line += " omitted_tracks=" + base::formatInt(static_cast<std::int64_t>(plan.omittedTracks.size()));
    line += " omitted_chapters=" + base::formatInt(plan.omittedChapters);
}

void appendError(std::string& line, const Error& error, Outcome outcome)
{
    line += " reason=";
    // A cancelled outcome writes reason=cancelled whatever the error holds. exit= gets the job
    // failure's exit code when it has one, and "none" for every other error kind.
    line += outcome == Outcome::cancelled ? std::string_view("cancelled") : failureReason(error);
    line += " exit=";
    const auto* failure = std::get_if<engine::JobFailure>(&error);
    line += failure && failure->exitCode ? base::formatInt(*failure->exitCode) : std::string("none");
}

} // namespace

std::string_view rawValue(Operation operation) { return nameIn(kOperations, operation); }
std::string_view rawValue(Outcome outcome) { return nameIn(kOutcomes, outcome); }
std::string_view rawValue(Scope scope) { return nameIn(kScopes, scope); }
std::string_view rawValue(Role role) { return nameIn(kRoles, role); }

template <>
std::optional<Operation> fromRawValue<Operation>(std::string_view text)
{
    return caseIn(kOperations, text);
}
template <>
std::optional<Outcome> fromRawValue<Outcome>(std::string_view text)
{
    return caseIn(kOutcomes, text);
}
template <>
std::optional<Scope> fromRawValue<Scope>(std::string_view text)
{
    return caseIn(kScopes, text);
}
template <>
std::optional<Role> fromRawValue<Role>(std::string_view text)
{
    return caseIn(kRoles, text);
}

std::string_view failureReason(const Error& error)
{
    // The checks run in order: Cancellation, then a job failure (which may itself report
    // cancelled), then a bare Fast cut refusal. OtherError falls through to "other".
    if (std::holds_alternative<Cancellation>(error))
        return "cancelled";
    if (const auto* failure = std::get_if<engine::JobFailure>(&error))
        return jobFailureReason(*failure);
    if (const auto* refusal = std::get_if<engine::FastCut::Failure>(&error))
        return fastCutFailureName(*refusal);
    return "other";
}

const base::Logger& logger()
{
    // The function-local static is built once, on the first call, and its initialisation is
    // thread-safe under the language rules.
    static const base::Logger trim = base::makeCategoryLogger("trim");
    return trim;
}

void record(Operation operation, Outcome outcome, std::string_view id, Role role, Scope scope, std::int64_t count,
            const std::optional<engine::FastCut::Plan>& plan, const std::optional<Error>& error,
            double elapsedSeconds)
{
    std::string line = "trim role=";
    line += rawValue(role);
    line += " operation=";
    line += rawValue(operation);
    line += " outcome=";
    line += rawValue(outcome);
    line += " id=" + idText(id);
    line += " scope=";
    line += rawValue(scope);
    // Negative counts are written as 0.
    line += " count=" + base::formatInt(std::max<std::int64_t>(count, 0));
    line += " elapsed_ms=" + base::formatInt(elapsedMilliseconds(elapsedSeconds));
    if (plan)
        appendPlan(line, *plan);
    if (error)
        appendError(line, *error, outcome);
    // Only a failed outcome is logged at the error level; rejected, cancelled and the other
    // outcomes use the default level.
    if (outcome == Outcome::failed)
        logger().error("%{public}s", line);
    else
        logger().log("%{public}s", line);
}

} // namespace kestrova::presets::TrimDiagnostics
