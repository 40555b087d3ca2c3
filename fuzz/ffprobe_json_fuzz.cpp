// ffprobe's JSON answer, as a broken or hostile ffprobe could print it.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/media_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto info = kestrova::engine::MediaProbe::decode(text);
    if (!info)
        KESTROVA_FUZZ_CHECK(info.error().kind == kestrova::engine::MediaProbeError::Kind::unparseableOutput);
    return 0;
}
