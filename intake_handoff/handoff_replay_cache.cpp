/*
 * Keeps, under one mutex, a map from canonical request UUIDs to the first request and response
 * seen for each, with an expiry time. serve prunes expired entries, then replays, refuses or
 * admits, and runs the admit callback while still holding the lock. canonicalUUID upper-cases the
 * key so that case variants of one identifier share an entry.
 */
#include "intake_handoff/handoff_replay_cache.h"

namespace kestrova::handoff {

std::optional<std::string> canonicalUUID(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        // Positions 8, 13, 18 and 23 are the hyphens of the 8-4-4-4-12 grouping. For example,
        // "0a1b2c3d-…" keeps its hyphens and becomes "0A1B2C3D-…".
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

IntakeHandoffReplayCache& IntakeHandoffReplayCache::shared()
{
    static IntakeHandoffReplayCache cache;
    return cache;
}

void IntakeHandoffReplayCache::pruneExpired(std::uint64_t now)
{
    std::erase_if(m_entries, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

IntakeHandoffReplayCache::Result IntakeHandoffReplayCache::serve(const std::string& uuid,
                                                                 const IntakeHandoffRequest& request, std::uint64_t now,
                                                                 const std::function<IntakeHandoffAdmission()>& admit)
{
    std::lock_guard lock(m_lock);
    // Pruning uses <=, so an entry whose expiresAt equals now is already gone and a retry at
    // exactly 15 s is admitted afresh.
    pruneExpired(now);
    if (auto it = m_entries.find(uuid); it != m_entries.end()) {
        if (it->second.request == request)
            return {Outcome::replayed, IntakeHandoffAdmission{it->second.response, std::nullopt}};
        return {};
    }
    // Only unexpired entries count toward the 128 after the prune above.
    if (static_cast<std::int64_t>(m_entries.size()) >= kCapacity)
        return {};
    IntakeHandoffAdmission admission = admit();
    // The response is remembered even when no token was minted or nothing was delivered, so
    // retries get that same answer.
    m_entries.emplace(uuid, Entry{request, admission.response, now + kTTLNanoseconds});
    return {Outcome::admitted, std::move(admission)};
}

std::size_t IntakeHandoffReplayCache::size() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

} // namespace kestrova::handoff
