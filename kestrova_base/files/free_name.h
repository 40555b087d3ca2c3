// A free name in a folder: numbered candidates ("clip.mp4", "clip-2.mp4", …) that always fit
// the file system, each claimed by an operation that never replaces anything. Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::base {

// The longest file name the file systems we write to accept, in bytes.
inline constexpr std::size_t kMaximumFileNameBytes = 255;
// Claims that found their name taken after the look; the last of these ends the search.
inline constexpr int kMaximumNameClaims = 64;
// Names looked at and found taken before the search gives up.
inline constexpr std::int64_t kMaximumNameCandidates = 100'000;

// prefix + middle + suffix, with `middle` shortened at a UTF-8 character boundary as far as
// needed to fit kMaximumFileNameBytes; the prefix and suffix are kept whole.
std::string fitFileName(std::string_view prefix, std::string_view middle, std::string_view suffix);

// A name that stays inside its folder: not empty, ".", "..", and without "/" or NUL.
bool isPlainFileName(std::string_view name);

// stem + marker + ending for n = 1, stem + marker + "-<n>" + ending after; the stem is
// shortened by whole characters so that the name fits, the marker and ending never.
struct NumberedName {
    std::string stem;   // the source's part: "clip"
    std::string marker; // ours: "-audio", ".transcript", "-frames"
    std::string ending; // ".m4a", or empty
    std::string operator()(std::int64_t n) const;
    bool operator==(const NumberedName&) const = default;
};

enum class NameClaim {
    claimed, // the name is ours now
    taken,   // something has it (a dangling link too); nothing changed
    failed,  // anything else; the search ends
};

struct FreeNameSearch {
    std::function<std::string(std::int64_t n)> candidate; // n from 1
    // A look without a claim: something, even a dangling link, has the name.
    std::function<bool(const std::string& name)> isTaken;
    // Claims the name atomically (O_EXCL, linkat, a rename that never replaces).
    std::function<NameClaim(const std::string& name)> claim;
    int maximumClaims = kMaximumNameClaims;
};

enum class FreeNameFailure {
    invalidName, // a candidate that would leave the folder or does not fit a file name
    exhausted,   // every claim found its name taken, or too many names are taken
    claimFailed, // the claim failed for another reason
};

// The first candidate that was free and claimed. A name `isTaken` reports is skipped without a
// claim; a claim that finds its name taken goes on with the next candidate.
[[nodiscard]] std::expected<std::string, FreeNameFailure> claimFreeName(const FreeNameSearch& search);

// The first candidate `isTaken` does not report, without claiming it: the name a run plans
// with before it has anything to publish.
[[nodiscard]] std::expected<std::string, FreeNameFailure>
firstUntakenName(const std::function<std::string(std::int64_t n)>& candidate,
                 const std::function<bool(const std::string& name)>& isTaken);

// The look most callers want: anything at the name in the folder open at `folderFd` (or
// AT_FDCWD with names that are paths), links not followed.
bool nameTakenAt(int folderFd, const std::string& name);

} // namespace kestrova::base
