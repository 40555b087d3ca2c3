// The text a run keeps when it fails after some chunks came back: a notice of how far the
// received text reaches in the source, then the text itself.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::transcription {

// "[Recovered transcript. Text received through 1260.0 seconds of the source. …]" followed by
// two line feeds and `joinedText`; the seconds always with a period. Pure.
std::string recoveredTranscriptText(double receivedThroughSeconds, std::string_view joinedText);

} // namespace kestrova::transcription
