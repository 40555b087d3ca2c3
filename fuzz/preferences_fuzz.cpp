// The preferences file: any text parses or is refused as a whole, and what is read is written
// back so that it reads again the same.
#include "fuzz/support/fuzz_input.h"

#include "presets_model/preference_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kestrova::presets::PreferencesDocument;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = PreferencesDocument::parse(text);
    if (!document)
        return 0;
    for (const auto& [key, value] : document->values)
        KESTROVA_FUZZ_CHECK(value.isStorable());
    auto again = PreferencesDocument::parse(document->serialize());
    KESTROVA_FUZZ_CHECK(again.has_value());
    KESTROVA_FUZZ_CHECK(again->values == document->values);
    KESTROVA_FUZZ_CHECK(again->unreadable.size() == document->unreadable.size());
    return 0;
}
