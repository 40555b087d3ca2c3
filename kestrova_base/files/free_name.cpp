/*
 * Builds file names that fit the byte limit and searches numbered candidates for a free one. Each
 * candidate is checked for shape and length, looked up with isTaken, and only then claimed. The
 * search ends on the first successful claim, an unusable candidate, a failed claim, or too many
 * names found taken or claims lost.
 */
#include "kestrova_base/files/free_name.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::base {

namespace {

// Checks a candidate before anything is asked of the file system under its name.
bool usableName(const std::string& name)
{
    return isPlainFileName(name) && name.size() <= kMaximumFileNameBytes;
}

} // namespace

std::string fitFileName(std::string_view prefix, std::string_view middle, std::string_view suffix)
{
    const std::size_t fixed = prefix.size() + suffix.size();
    if (fixed + middle.size() > kMaximumFileNameBytes) {
        // Example: a prefix and suffix of 250 bytes together leave keep = 5 bytes of middle. If
        // byte 5 of middle continues a character, keep steps back to that character's first byte,
        // so the character is dropped whole.
        std::size_t keep = fixed < kMaximumFileNameBytes ? kMaximumFileNameBytes - fixed : 0;
        // Never split a character: step back over continuation bytes (10xxxxxx).
        while (keep > 0 && (static_cast<unsigned char>(middle[keep]) & 0xC0) == 0x80)
            --keep;
        middle = middle.substr(0, keep);
    }
    std::string name;
    name.reserve(fixed + middle.size());
    name.append(prefix).append(middle).append(suffix);
    return name;
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::string NumberedName::operator()(std::int64_t n) const
{
    std::string tail = marker;
    // n = 1 gives stem + marker + ending, such as "clip-audio.m4a"; n = 3 gives
    // "clip-audio-3.m4a".
    if (n > 1)
        tail += "-" + std::to_string(n);
    tail += ending;
    return fitFileName("", stem, tail);
}

std::expected<std::string, FreeNameFailure> claimFreeName(const FreeNameSearch& search)
{
    int takenClaims = 0;
    // `looked` counts only names isTaken reported, and `takenClaims` counts only claims that found
    // their name taken, so each limit is kept separately while n keeps rising through both.
    for (std::int64_t n = 1, looked = 0;; ++n) {
        std::string name = search.candidate(n);
        if (!usableName(name))
            return std::unexpected(FreeNameFailure::invalidName);
        if (search.isTaken(name)) {
            if (++looked == kMaximumNameCandidates)
                return std::unexpected(FreeNameFailure::exhausted);
            continue;
        }
        switch (search.claim(name)) {
        case NameClaim::claimed:
            return name;
        case NameClaim::taken:
            if (++takenClaims == search.maximumClaims)
                return std::unexpected(FreeNameFailure::exhausted);
            break;
        case NameClaim::failed:
            return std::unexpected(FreeNameFailure::claimFailed);
        }
    }
}

std::expected<std::string, FreeNameFailure>
firstUntakenName(const std::function<std::string(std::int64_t n)>& candidate,
                 const std::function<bool(const std::string& name)>& isTaken)
{
    return claimFreeName({candidate, isTaken, [](const std::string&) { return NameClaim::claimed; }});
}

bool nameTakenAt(int folderFd, const std::string& name)
{
    return statAt(folderFd, name, AT_SYMLINK_NOFOLLOW).has_value();
}

} // namespace kestrova::base
