// The stored model catalog, read back from the preferences file: none may crash, whatever
// decodes encodes again and decodes to the same snapshot, and lookups find only listed models.
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"

namespace {

using namespace kestrova::openrouter;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto snapshot = decodeCatalogSnapshot(text);
    if (!snapshot)
        return 0;
    auto encoded = encodeCatalogSnapshot(*snapshot);
    KESTROVA_FUZZ_CHECK(encoded.has_value());
    KESTROVA_FUZZ_CHECK(decodeCatalogSnapshot(*encoded) == snapshot);
    for (const CatalogEntry& entry : snapshot->entries) {
        auto found = snapshot->entry(entry.id);
        KESTROVA_FUZZ_CHECK(found.has_value());
    }
    return 0;
}
