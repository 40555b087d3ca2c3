// Shared by the fuzz targets: a readable way to carve several inputs out of one byte string,
// and a check that stops the run (a libFuzzer crash, a failed replay) when a promise breaks.
#pragma once

#include "kestrova_base/text/number_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

// Unlike assert, also active in release builds.
#define KESTROVA_FUZZ_CHECK(condition)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace kestrova::fuzz {

// The input as text. Seeds stay readable: numbers come first, one per line, then the parts a
// target needs, separated by lines of "%%".
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size)
    {
    }

    // The next line as a number; nullopt when it is not one (the line is used up either way).
    std::optional<double> number()
    {
        return base::parseDoubleWhole(line());
    }

    // Up to the next line feed (dropped); the rest when there is none.
    std::string_view line()
    {
        auto end = m_rest.find('\n');
        std::string_view taken = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + 1);
        return taken;
    }

    // Up to the next "\n%%\n" (dropped); the rest when there is none.
    std::string_view part()
    {
        constexpr std::string_view kSeparator = "\n%%\n";
        auto end = m_rest.find(kSeparator);
        std::string_view taken = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + kSeparator.size());
        return taken;
    }

    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

} // namespace kestrova::fuzz
