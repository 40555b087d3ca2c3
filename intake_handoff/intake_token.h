// One-time intake tokens: minted for an authenticated handoff, carried by a kestrova URL,
// redeemed once. Held only in this process's memory and authenticated with a key that the
// process draws for itself and never writes anywhere.
#pragma once

#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/intake_action.h"
#include "intake_handoff/secure_random.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::handoff {

inline constexpr double kIntakeTokenLifeSeconds = 30.0;

struct IntakeToken {
    std::string nonce;
    double createdAt = 0; // seconds since 1970
    std::string presetID;
    std::int64_t fileCount = 0;
    IntakeActionKind actionKind = IntakeActionKind::convert;
    std::vector<std::string> handoffFiles;
    std::string filesFingerprint; // empty when there are no files
    std::int64_t authenticationVersion = 1;
    std::string authenticationTag; // Base64 of the HMAC-SHA256 of `authenticatedMessage`

    bool operator==(const IntakeToken&) const = default;

    // The bytes the tag covers (every field but the tag itself).
    static std::string authenticatedMessage(const IntakeToken& token);
    static std::array<std::uint8_t, 32> sign(const IntakeToken& token, const std::array<std::uint8_t, 32>& key);

    // Redeems through the process's store: the authenticated claim, now gone, or nothing.
    static std::optional<IntakeToken> redeem(std::string_view text);
};

// FNV-1a 64 of the paths sorted by their canonically composed text and joined with U+0000,
// in lower-case hexadecimal. Order-independent; empty list → the offset basis.
std::string filesFingerprint(const std::vector<std::string>& paths);

// True when the age |now − createdAt| is within the life (30 s inclusive).
bool isWithinTokenLife(double createdAt, double now);

void to_json(nlohmann::json& json, const IntakeToken& token);
// Tolerant as the token's stored form asks: only nonce, createdAt, presetID and fileCount are
// required. Nothing when those are missing or any value has the wrong type.
std::optional<IntakeToken> intakeTokenFromJson(const nlohmann::json& json);

// The process's HMAC key: 32 random bytes drawn once, on first use, by whichever thread comes
// first. When the generator fails the process has no key for the rest of its life.
class IntakeTokenProcessKey {
public:
    explicit IntakeTokenProcessKey(RandomSource random = secureRandomBytes);
    IntakeTokenProcessKey(const IntakeTokenProcessKey&) = delete;
    IntakeTokenProcessKey& operator=(const IntakeTokenProcessKey&) = delete;

    static IntakeTokenProcessKey& shared();
    const std::optional<std::array<std::uint8_t, 32>>& key();

private:
    RandomSource m_random;
    std::once_flag m_once;
    std::optional<std::array<std::uint8_t, 32>> m_key;
};

// Claims by nonce. Any thread: the lock guards only the map and is never held while calling out.
class IntakeTokenProcessStore {
public:
    using WallClock = std::function<double()>; // seconds since 1970
    // Runs the work once after the delay, on some other thread.
    using SweepScheduler = std::function<void(std::chrono::nanoseconds delay, std::function<void()> work)>;

    static constexpr std::chrono::seconds kSweepDelay{31};

    IntakeTokenProcessStore(IntakeTokenProcessKey& key, WallClock clock, SweepScheduler scheduleSweep);
    IntakeTokenProcessStore(const IntakeTokenProcessStore&) = delete;
    IntakeTokenProcessStore& operator=(const IntakeTokenProcessStore&) = delete;

    // The process's store: the shared key, the system clock, sweeps on the timer thread.
    static IntakeTokenProcessStore& shared();

    // Builds, signs and registers a token for an admitted request. Nothing without a key.
    std::optional<std::string> mint(const IntakeHandoffRequest& request, IntakeActionKind kind);
    // Stores a complete, signed token (replacing a claim of the same nonce) and schedules a
    // sweep 31 s later. Returns the nonce. (`register` itself is a reserved word.)
    std::string registerToken(IntakeToken token);
    // Removes every claim more than 30 s from `now` in either direction; returns how many.
    std::int64_t removeExpired(double now);
    // Refuses malformed text without touching the claims; otherwise the claim is consumed
    // and returned only when its version and tag check out.
    std::optional<IntakeToken> redeem(std::string_view text);

    double now() const { return m_clock(); }

private:
    IntakeTokenProcessKey& m_key;
    WallClock m_clock;
    SweepScheduler m_scheduleSweep;
    mutable std::mutex m_lock;
    std::map<std::string, IntakeToken, std::less<>> m_claims;
};

// Seconds since 1970 from the system clock.
double systemWallClockSeconds();

} // namespace kestrova::handoff
