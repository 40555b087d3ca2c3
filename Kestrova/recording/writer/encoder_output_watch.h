// Tells from ffmpeg's standard error when the encoder has written output: its progress line
// ("frame= … time=00:00:01.26 …", every half second) shows a time past zero once packets
// reach the file. The file itself says nothing so early (the muxer writes in large blocks).
// Not thread-safe: one reader feeds it.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

class EncoderOutputWatch {
public:
    // Feeds the next bytes of standard error, split anywhere; true once output was seen.
    bool feed(std::string_view chunk);
    bool sawOutput() const { return m_sawOutput; }

private:
    void scanLine(std::string_view line);

    std::string m_partial; // the unfinished last line, bounded
    bool m_sawOutput = false;
};

} // namespace kestrova::app
