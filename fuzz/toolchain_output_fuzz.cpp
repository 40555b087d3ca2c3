// What a user-chosen ffmpeg prints for -version and its capability lists.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/external_software_hevc_validator.h"
#include "kestrova_base/text/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kestrova::engine::ExternalSoftwareHEVCValidator;
    kestrova::fuzz::FuzzInput input(data, size);
    const std::string_view word = input.line();
    const std::string_view output = input.rest();
    // The validator reads a program's output only once it is known to be UTF-8.
    if (!kestrova::base::isValidUtf8(output))
        return 0;
    for (std::string_view name : {"ffmpeg", "ffprobe"}) {
        auto version = ExternalSoftwareHEVCValidator::parseVersion(output, name);
        if (version) {
            KESTROVA_FUZZ_CHECK(!version->empty());
            KESTROVA_FUZZ_CHECK(version->find_first_of(" \t\n") == std::string::npos);
        }
    }
    (void)ExternalSoftwareHEVCValidator::listContains(word, output);
    return 0;
}
