// The helper's failures, each with the sentence the user is shown and the code that, added
// to 10, becomes the helper's exit status.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::handoff {

struct HandoffError {
    enum class Case {
        providerFailure,
        selectionTooLarge,
        openFailed,
        timedOut,
        emptySelection,
        missingAction,
        transportUnavailable,
        deliveryUncertain,
        invalidURL,
        updatedWhileRunning,
        notVideoFiles,
    };

    Case value = Case::invalidURL;
    std::int64_t loaded = 0; // providerFailure; notVideoFiles: the items refused
    std::int64_t total = 0;  // providerFailure, notVideoFiles; selectionTooLarge: the count
    std::string description; // openFailed

    static HandoffError providerFailure(std::int64_t loaded, std::int64_t total) { return {Case::providerFailure, loaded, total, {}}; }
    static HandoffError selectionTooLarge(std::int64_t count) { return {Case::selectionTooLarge, 0, count, {}}; }
    static HandoffError notVideoFiles(std::int64_t refused, std::int64_t total) { return {Case::notVideoFiles, refused, total, {}}; }
    static HandoffError openFailed(std::string description) { return {Case::openFailed, 0, 0, std::move(description)}; }
    static HandoffError of(Case value) { return {value, 0, 0, {}}; }

    bool operator==(const HandoffError&) const = default;

    int code() const { return static_cast<int>(value); }
    int exitStatus() const { return 10 + code(); }
    // The user's sentence.
    std::string errorText() const;
    // The case name with its values, for the log: "providerFailure(loaded: 1, total: 2)".
    std::string caseText() const;
};

inline constexpr std::int64_t kMaximumFileCount = 500;

} // namespace kestrova::handoff
