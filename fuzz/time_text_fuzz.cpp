// Time texts as typed into trim fields and clip lists: what the validator accepts has seconds,
// and seconds written back as a time text read as the same microsecond.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/timecode.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<double> seconds = parseTimecodeSeconds(text);
    if (seconds)
        KESTROVA_FUZZ_CHECK(std::isfinite(*seconds) && *seconds >= 0);

    auto accepted = ClipSelection::parseTime(text);
    if (accepted && *accepted) {
        const auto parsed = parseTimecodeSeconds(**accepted);
        KESTROVA_FUZZ_CHECK(parsed.has_value());
        // Within what a double holds to the microsecond, the text form round-trips.
        if (*parsed < 1e9) {
            const std::int64_t microseconds = std::llround(*parsed * 1e6);
            const auto again = parseTimecodeSeconds(ClipSelection::microsecondText(microseconds));
            KESTROVA_FUZZ_CHECK(again.has_value());
            KESTROVA_FUZZ_CHECK(std::llround(*again * 1e6) == microseconds);
        }
    }

    // Segments ("START,END,NAME") validate their times the same way.
    if (auto segment = ClipSelection::parseSegment(text)) {
        for (const auto& bound : {segment->trim.start, segment->trim.end})
            if (bound)
                KESTROVA_FUZZ_CHECK(parseTimecodeSeconds(*bound).has_value());
    }
    return 0;
}
