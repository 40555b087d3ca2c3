#include "Kestrova/recording/writer/encoder_output_watch.h"

namespace kestrova::app {

namespace {

// A progress line is short; anything longer is not one.
constexpr std::size_t kLongestLine = 1024;

} // namespace

bool EncoderOutputWatch::feed(std::string_view chunk)
{
    if (m_sawOutput)
        return true;
    for (char c : chunk) {
        // Progress lines end with a carriage return; other messages with a newline.
        if (c == '\r' || c == '\n') {
            scanLine(m_partial);
            m_partial.clear();
        } else if (m_partial.size() < kLongestLine) {
            m_partial.push_back(c);
        }
    }
    return m_sawOutput;
}

void EncoderOutputWatch::scanLine(std::string_view line)
{
    if (!line.starts_with("frame="))
        return;
    const auto at = line.find(" time=");
    if (at == std::string_view::npos)
        return;
    // "HH:MM:SS.cc": past zero when any digit is; "N/A" and negative times are not.
    for (char c : line.substr(at + 6)) {
        if (c == ' ')
            break;
        if (c == '-')
            return;
        if (c >= '1' && c <= '9') {
            m_sawOutput = true;
            return;
        }
    }
}

} // namespace kestrova::app
