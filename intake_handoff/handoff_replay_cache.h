// Answers a retried handoff (same request identifier, same request) with its first response
// for 15 seconds, so one Finder selection is delivered once however often the helper retries.
#pragma once

#include "intake_handoff/handoff_admission.h"
#include "intake_handoff/handoff_messages.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::handoff {

// The canonical (upper-case) form of a UUID text: 32 hexadecimal digits of either case in
// groups of 8-4-4-4-12; nothing for anything else.
std::optional<std::string> canonicalUUID(std::string_view text);

// Any thread; the lock is held across the admission, so requests with an identifier are
// admitted one at a time.
class IntakeHandoffReplayCache {
public:
    struct Entry {
        IntakeHandoffRequest request;
        IntakeHandoffResponse response;
        std::uint64_t expiresAt = 0; // monotonic nanoseconds
    };

    enum class Outcome { replayed, admitted, refused };
    struct Result {
        Outcome outcome = Outcome::refused;
        IntakeHandoffAdmission admission; // the cached response alone when replayed
    };

    static constexpr std::int64_t kCapacity = 128;
    static constexpr std::uint64_t kTTLNanoseconds = 15'000'000'000ULL;

    IntakeHandoffReplayCache() = default;
    IntakeHandoffReplayCache(const IntakeHandoffReplayCache&) = delete;
    IntakeHandoffReplayCache& operator=(const IntakeHandoffReplayCache&) = delete;

    static IntakeHandoffReplayCache& shared();

    // `uuid` in canonical form. Replays an unexpired equal request, refuses an unexpired
    // different one or a new one while full, and otherwise admits and remembers the answer.
    Result serve(const std::string& uuid, const IntakeHandoffRequest& request, std::uint64_t now,
                 const std::function<IntakeHandoffAdmission()>& admit);

    std::size_t size() const;

private:
    void pruneExpired(std::uint64_t now); // under m_lock

    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

} // namespace kestrova::handoff
