// Transcript segments as a service's timings make them, rendered in every format: nothing
// crashes, a kept export renders as the pipeline does, and subtitle files end with exactly one
// line feed.
//
// Input: a line with the format (0 text, 1 srt, 2 vtt; +3 for speaker labels), the transcript
// text, then per segment a part of four lines (start, end, speaker, part; a line that is not a
// number leaves the speaker or part absent) and the segment's text after them.
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/transcription_core/core/transcript_rendering.h"

#include <algorithm>

namespace {

using namespace kestrova;
using namespace kestrova::transcription;

std::optional<std::int64_t> optionalInt(std::string_view line)
{
    return base::parseIntWhole(line);
}

void checkSubtitleEnding(TranscriptFormat format, const std::string& out)
{
    if (format == TranscriptFormat::text || out.empty())
        return;
    if (format == TranscriptFormat::vtt && out == "WEBVTT\n\n")
        return; // a blank transcript: the header alone
    KESTROVA_FUZZ_CHECK(out.back() == '\n');
    KESTROVA_FUZZ_CHECK(out.size() < 2 || out[out.size() - 2] != '\n');
    if (format == TranscriptFormat::vtt)
        KESTROVA_FUZZ_CHECK(out.starts_with("WEBVTT\n\n1\n"));
    else
        KESTROVA_FUZZ_CHECK(out.starts_with("1\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const int selector = static_cast<int>(optionalInt(input.line()).value_or(1) % 6 + 6) % 6;
    const auto format = kAllTranscriptFormats[selector % 3];
    const bool labels = selector >= 3;
    const std::string text(input.part());

    std::vector<TranscriptSegment> segments;
    while (!input.rest().empty() && segments.size() < 256) {
        std::string_view piece = input.part();
        fuzz::FuzzInput fields(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        TranscriptSegment segment;
        segment.start = fields.number().value_or(0);
        segment.end = fields.number().value_or(0);
        segment.speaker = optionalInt(fields.line());
        segment.part = optionalInt(fields.line());
        segment.text = std::string(fields.rest());
        segments.push_back(std::move(segment));
    }

    if (auto timed = normalizeSegments(segments)) {
        KESTROVA_FUZZ_CHECK(std::is_sorted(timed->begin(), timed->end(),
                                           [](const TimedSegment& a, const TimedSegment& b) { return a.startMs < b.startMs; }));
        for (const TimedSegment& t : *timed)
            KESTROVA_FUZZ_CHECK(t.startMs >= 0 && t.startMs < t.endMs && !t.text.empty());
    }

    const auto rendered = render(format, text, segments, labels, {});
    const auto again = render(TranscriptExport{text, segments, labels}, format);
    KESTROVA_FUZZ_CHECK(rendered == again);
    if (rendered)
        checkSubtitleEnding(format, *rendered);
    return 0;
}
