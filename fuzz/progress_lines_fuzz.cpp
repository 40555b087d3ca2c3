// ffmpeg's progress report, fed in chunks cut anywhere: the parser keeps its bounds.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/progress_parser.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kestrova::fuzz::FuzzInput input(data, size);
    const std::optional<double> duration = input.number();
    const std::string_view text = input.rest();
    // The first byte of the text, when there is one, sets the chunk size: lines split anywhere.
    const std::size_t chunk = text.empty() ? 1 : 1 + static_cast<unsigned char>(text.front()) % 64;

    kestrova::engine::ProgressParser parser;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        for (const auto& snapshot : parser.consume(text.substr(at, chunk))) {
            if (auto fraction = snapshot.fraction(duration))
                KESTROVA_FUZZ_CHECK(*fraction >= 0 && *fraction <= 1);
        }
        KESTROVA_FUZZ_CHECK(parser.buffer.size() <= kestrova::engine::ProgressParser::kMaxLineBytes);
    }
    return 0;
}
