// The packet listing of a keyframe search: an answer is a real time, never NaN or infinite.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/keyframe_probe.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::engine;
    kestrova::fuzz::FuzzInput input(data, size);
    const double timelineStart = input.number().value_or(0);
    const double time = input.number().value_or(0);
    const std::string_view direction = input.line(); // "0" to "3"
    const std::optional<double> mediaEnd = input.number();
    if (!KeyframeProbe::hasTiming(timelineStart, time))
        return 0;
    const auto chosen = static_cast<KeyframeProbe::Direction>(direction.empty() ? 0 : direction.front() % 4);
    auto answer = KeyframeProbe::select(input.rest(), timelineStart, chosen, mediaEnd, time);
    if (answer)
        KESTROVA_FUZZ_CHECK(std::isfinite(*answer));
    return 0;
}
