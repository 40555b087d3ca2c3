/*
 * Mints single-use intake tokens and redeems them within the same process. mint fills a token from
 * a handoff request and signs a length-prefixed binary encoding of its fields with HMAC-SHA256
 * under a random per-process key. It then stores the token under its nonce and schedules a sweep.
 * redeem removes the claim by nonce first, then recomputes the tag and compares it in constant
 * time. The key is made lazily, once; if the random source fails, every mint and redeem returns
 * nothing. filesFingerprint gives a hash of the file list that does not depend on input order, and
 * the JSON functions convert tokens in both directions.
 */
#include "intake_handoff/intake_token.h"

#include "kestrova_base/text/unicode_text.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/threads/timer_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrova::handoff {

namespace {

// 21 ASCII bytes naming what the tag vouches for, then a zero byte.
constexpr char kDomainLabel[] = "kestrova-intake-token";
// authenticatedMessage copies all 22 bytes, the zero included, so changing the label changes every
// tag.
static_assert(sizeof kDomainLabel == 22);

void appendU32(std::string& out, std::uint32_t v)
{
    // Most significant byte first: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void appendU64(std::string& out, std::uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void appendText(std::string& out, std::string_view text)
{
    // The length prefix keeps fields apart: "ab" then "c" encodes differently from "a" then "bc".
    appendU64(out, text.size());
    out.append(text);
}

std::string base64(const std::uint8_t* bytes, std::size_t size)
{
    // The size is four characters per three input bytes, rounded up, plus one for the zero that
    // EVP_EncodeBlock writes. A 32-byte tag needs 44 characters in a 45-byte buffer.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    // Resizing to the written count drops the terminating zero.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Standard Base64 with padding, nothing else: a text that does not re-encode to itself fails.
std::optional<std::string> decodeBase64Strict(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // EVP_DecodeBlock writes three bytes for every four characters, padding included.
    std::string out(text.size() / 4 * 3, '\0');
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0)
        return std::nullopt;
    // The decoder counts padding as zero bytes, so each trailing '=' is subtracted. A 44-character
    // tag ending in one '=' decodes to 33 bytes and is trimmed to 32.
    std::size_t padding = (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
    out.resize(static_cast<std::size_t>(decoded) - padding);
    // Re-encoding and comparing refuses any text the decoder accepts that is not the canonical
    // encoding of the decoded bytes.
    if (base64(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()) != text)
        return std::nullopt;
    return out;
}

bool isTokenText(std::string_view text)
{
    // Only hex digits and hyphens, at most 64 of them, are accepted. Other texts are refused
    // before the key or the store is touched, so they consume nothing.
    if (text.empty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

} // namespace

std::string filesFingerprint(const std::vector<std::string>& paths)
{
    // Each path is keyed by its canonical composition, so composed and decomposed spellings of one
    // name sort to the same place; ties fall back to the raw bytes.
    std::vector<std::pair<std::string, const std::string*>> keyed;
    keyed.reserve(paths.size());
    for (const auto& path : paths)
        keyed.emplace_back(base::unicode::canonicalComposition(path), &path);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    // This is a 64-bit xor-then-multiply hash over bytes. Only the sorted order feeds it, so input
    // order does not change the result.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    // The raw path bytes are hashed, not the composed keys. A zero byte between paths makes
    // ["ab","c"] and ["a","bc"] differ.
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0)
            mix(0);
        for (unsigned char c : *keyed[i].second)
            mix(c);
    }
    char text[17];
    // to_chars in base 16 writes lowercase hex without leading zeros. A 64-bit value needs at most
    // 16 digits, so 17 characters always suffice.
    auto [end, ec] = std::to_chars(text, text + sizeof text, hash, 16);
    (void)ec;
    return std::string(text, end);
}

bool isWithinTokenLife(double createdAt, double now)
{
    // fabs accepts creation times in the future as well as in the past, within the same window.
    return std::fabs(now - createdAt) <= kIntakeTokenLifeSeconds;
}

std::string IntakeToken::authenticatedMessage(const IntakeToken& token)
{
    // Fields go in a fixed order, each text with its length, and authenticationTag itself is not
    // part of the message.
    std::string message(kDomainLabel, sizeof kDomainLabel);
    appendU32(message, static_cast<std::uint32_t>(token.authenticationVersion));
    appendText(message, token.nonce);
    // bit_cast signs the exact bit pattern of createdAt, not a printed form of it.
    appendU64(message, std::bit_cast<std::uint64_t>(token.createdAt));
    appendText(message, token.presetID);
    appendU64(message, static_cast<std::uint64_t>(token.fileCount));
    appendText(message, rawValue(token.actionKind));
    appendText(message, token.filesFingerprint);
    appendU32(message, static_cast<std::uint32_t>(token.handoffFiles.size()));
    for (const auto& file : token.handoffFiles)
        appendText(message, file);
    return message;
}

std::array<std::uint8_t, 32> IntakeToken::sign(const IntakeToken& token, const std::array<std::uint8_t, 32>& key)
{
    std::string message = authenticatedMessage(token);
    std::array<std::uint8_t, 32> tag{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), tag.data(), &length);
    return tag;
}

std::optional<IntakeToken> IntakeToken::redeem(std::string_view text)
{
    // This goes through the shared store, so only tokens minted by this process can be redeemed.
    return IntakeTokenProcessStore::shared().redeem(text);
}

void to_json(nlohmann::json& json, const IntakeToken& token)
{
    json = nlohmann::json{{"nonce", token.nonce},
                          {"createdAt", token.createdAt},
                          {"presetID", token.presetID},
                          {"fileCount", token.fileCount},
                          {"actionKind", rawValue(token.actionKind)},
                          {"handoffFiles", token.handoffFiles},
                          {"filesFingerprint", token.filesFingerprint},
                          {"authenticationVersion", token.authenticationVersion},
                          {"authenticationTag", token.authenticationTag}};
}

std::optional<IntakeToken> intakeTokenFromJson(const nlohmann::json& json)
{
    namespace sj = base::strict_json;
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::string> nonce, presetID, kind, fingerprint, tag;
    std::optional<double> createdAt;
    std::optional<std::int64_t> fileCount, version;
    // nonce, createdAt, presetID and fileCount are required. The other scalar fields may be
    // absent; absent ones become an empty fingerprint, version 0 and an empty tag.
    if (!sj::readText(json, "nonce", nonce) || !nonce || !sj::readNumber(json, "createdAt", createdAt) || !createdAt
        || !sj::readText(json, "presetID", presetID) || !presetID || !sj::readInt(json, "fileCount", fileCount)
        || !fileCount || !sj::readText(json, "actionKind", kind) || !sj::readText(json, "filesFingerprint", fingerprint)
        || !sj::readInt(json, "authenticationVersion", version) || !sj::readText(json, "authenticationTag", tag))
        return std::nullopt;
    IntakeToken token;
    if (kind) {
        auto parsed = intakeActionKindFromRaw(*kind);
        if (!parsed)
            return std::nullopt;
        token.actionKind = *parsed;
    }
    // handoffFiles is optional, but when it is present every element must be a string, or the
    // whole token is refused.
    if (const auto* files = sj::member(json, "handoffFiles")) {
        if (!files->is_array())
            return std::nullopt;
        for (const auto& file : *files) {
            if (!file.is_string())
                return std::nullopt;
            token.handoffFiles.push_back(file.get<std::string>());
        }
    }
    token.nonce = std::move(*nonce);
    token.createdAt = *createdAt;
    token.presetID = std::move(*presetID);
    token.fileCount = *fileCount;
    token.filesFingerprint = fingerprint.value_or("");
    token.authenticationVersion = version.value_or(0);
    token.authenticationTag = tag.value_or("");
    return token;
}

IntakeTokenProcessKey::IntakeTokenProcessKey(RandomSource random) : m_random(std::move(random)) {}

IntakeTokenProcessKey& IntakeTokenProcessKey::shared()
{
    static IntakeTokenProcessKey key;
    return key;
}

const std::optional<std::array<std::uint8_t, 32>>& IntakeTokenProcessKey::key()
{
    // call_once makes concurrent first callers share one generated key. A failing source leaves
    // the key empty for the life of this object, with no retry.
    std::call_once(m_once, [this] {
        std::array<std::uint8_t, 32> bytes{};
        if (m_random && m_random(bytes.data(), bytes.size()))
            m_key = bytes;
        // The local copy is wiped whether or not it was kept.
        OPENSSL_cleanse(bytes.data(), bytes.size());
    });
    return m_key;
}

double systemWallClockSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

IntakeTokenProcessStore::IntakeTokenProcessStore(IntakeTokenProcessKey& key, WallClock clock,
                                                 SweepScheduler scheduleSweep)
    : m_key(key), m_clock(std::move(clock)), m_scheduleSweep(std::move(scheduleSweep))
{
}

IntakeTokenProcessStore& IntakeTokenProcessStore::shared()
{
    // NOTE: lives until the process ends, so sweeps on the timer thread never outlive it.
    static IntakeTokenProcessStore* store = new IntakeTokenProcessStore(
        IntakeTokenProcessKey::shared(), systemWallClockSeconds, [](std::chrono::nanoseconds delay, std::function<void()> work) {
            base::TimerService::shared().schedule(std::chrono::duration_cast<base::TimerService::Clock::duration>(delay),
                                                      std::move(work));
        });
    return *store;
}

std::optional<std::string> IntakeTokenProcessStore::mint(const IntakeHandoffRequest& request, IntakeActionKind kind)
{
    const auto& key = m_key.key();
    if (!key)
        return std::nullopt;
    IntakeToken token;
    // The nonce is both the key in the store and the text handed back to the caller.
    token.nonce = base::makeUuidV4();
    token.createdAt = m_clock();
    token.presetID = request.presetID;
    token.fileCount = request.fileCount;
    token.actionKind = kind;
    token.handoffFiles = request.files;
    // An empty file list gets an empty fingerprint rather than the hash of no paths.
    token.filesFingerprint = request.files.empty() ? std::string() : filesFingerprint(request.files);
    token.authenticationVersion = 1;
    auto tag = IntakeToken::sign(token, *key);
    token.authenticationTag = base64(tag.data(), tag.size());
    return registerToken(std::move(token));
}

std::string IntakeTokenProcessStore::registerToken(IntakeToken token)
{
    std::string nonce = token.nonce;
    {
        std::lock_guard lock(m_lock);
        // A repeated nonce replaces the earlier claim.
        m_claims.insert_or_assign(nonce, std::move(token));
    }
    if (m_scheduleSweep)
        m_scheduleSweep(kSweepDelay, [this] { removeExpired(m_clock()); });
    return nonce;
}

std::int64_t IntakeTokenProcessStore::removeExpired(double now)
{
    std::lock_guard lock(m_lock);
    return static_cast<std::int64_t>(
        std::erase_if(m_claims, [now](const auto& entry) { return !isWithinTokenLife(entry.second.createdAt, now); }));
}

std::optional<IntakeToken> IntakeTokenProcessStore::redeem(std::string_view text)
{
    if (!isTokenText(text))
        return std::nullopt;
    const auto& key = m_key.key();
    if (!key)
        return std::nullopt;
    std::optional<IntakeToken> claim;
    {
        std::lock_guard lock(m_lock);
        auto it = m_claims.find(text);
        if (it == m_claims.end())
            return std::nullopt;
        claim = std::move(it->second);
        // Erasing under the lock before any check means two concurrent redeems of one nonce get
        // the claim at most once.
        m_claims.erase(it);
    }
    // Consumed from here on, whatever the checks say.
    if (claim->authenticationVersion != 1)
        return std::nullopt;
    auto tag = decodeBase64Strict(claim->authenticationTag);
    if (!tag || tag->size() != 32)
        return std::nullopt;
    auto expected = IntakeToken::sign(*claim, *key);
    // CRYPTO_memcmp compares all 32 bytes in constant time, so the time taken does not depend on
    // how many leading bytes matched.
    if (CRYPTO_memcmp(expected.data(), tag->data(), expected.size()) != 0)
        return std::nullopt;
    return claim;
}

} // namespace kestrova::handoff
