/*
 * Draws random bytes from getrandom and formats them as upper-case hexadecimal, either as a
 * version-4 UUID or as a string of a chosen length.
 */
#include "kestrova_base/files/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kestrova::base {

void randomBytes(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // no entropy source at all: nothing safe to name files with
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

} // namespace

std::string makeUuidV4()
{
    std::uint8_t b[16];
    randomBytes(b, sizeof b);
    // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, as a
    // version-4 UUID requires.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kHex[b[i] >> 4]);
        text.push_back(kHex[b[i] & 0x0F]);
    }
    return text;
}

std::string randomHex(std::size_t count)
{
    // Each byte gives two characters, so an odd count rounds up: a count of 3 draws 2 bytes and
    // drops the last low nibble.
    std::string bytes((count + 1) / 2, '\0');
    randomBytes(bytes.data(), bytes.size());
    std::string text;
    text.reserve(count);
    for (unsigned char c : bytes) {
        text.push_back(kHex[c >> 4]);
        if (text.size() < count)
            text.push_back(kHex[c & 0x0F]);
    }
    return text;
}

} // namespace kestrova::base
