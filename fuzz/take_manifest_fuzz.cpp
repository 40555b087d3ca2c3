// take.json's reader: any bytes decode or are refused as a whole, and what is decoded is
// written back, with every slash escaped, so that it decodes again to the same values.
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/recording/takes/take_manifest.h"

namespace {

using kestrova::app::TakeManifest;

// True when neither manifest has a destination identity, or both have one whose volume UUID,
// device, inode, birth seconds and birth nanoseconds all match; one present and one absent is a
// mismatch.
bool sameIdentity(const TakeManifest& a, const TakeManifest& b)
{
    if (a.destinationIdentity.has_value() != b.destinationIdentity.has_value())
        return false;
    if (!a.destinationIdentity)
        return true;
    const auto& x = *a.destinationIdentity;
    const auto& y = *b.destinationIdentity;
    return x.volumeUUID == y.volumeUUID && x.device == y.device && x.inode == y.inode
           && x.birthSeconds == y.birthSeconds && x.birthNanoseconds == y.birthNanoseconds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = kestrova::app::decodeManifest(text);
    // Refused input ends the run; only a decoded manifest has a write-back to check.
    if (!manifest)
        return 0;
    const std::string written = kestrova::app::encodeManifest(*manifest);
    // Every '/' in the encoded text must directly follow a backslash, so a slash at position 0 or
    // after any other byte aborts: "a\/b" passes, "a/b" does not.
    for (std::size_t i = 0; i < written.size(); ++i)
        if (written[i] == '/')
            KESTROVA_FUZZ_CHECK(i > 0 && written[i - 1] == '\\');
    const auto again = kestrova::app::decodeManifest(written);
    KESTROVA_FUZZ_CHECK(again.has_value());
    // The first decode's fields must come back unchanged after the write; the identity goes
    // through sameIdentity.
    KESTROVA_FUZZ_CHECK(again->version == manifest->version && again->filename == manifest->filename);
    KESTROVA_FUZZ_CHECK(again->destinationPath == manifest->destinationPath);
    KESTROVA_FUZZ_CHECK(again->legacyDirectory == manifest->legacyDirectory);
    KESTROVA_FUZZ_CHECK(again->framesPerSecond == manifest->framesPerSecond);
    KESTROVA_FUZZ_CHECK(again->startedSegments == manifest->startedSegments);
    KESTROVA_FUZZ_CHECK(again->expectedAudioTrackCount == manifest->expectedAudioTrackCount);
    KESTROVA_FUZZ_CHECK(sameIdentity(*again, *manifest));
    return 0;
}
