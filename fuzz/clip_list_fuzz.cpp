// A clip-list file as anyone could hand it over: read from an in-memory file.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/clip_list_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::engine;
    static const int list = ::memfd_create("clip-list", MFD_CLOEXEC);
    KESTROVA_FUZZ_CHECK(list >= 0);
    KESTROVA_FUZZ_CHECK(::ftruncate(list, 0) == 0);
    KESTROVA_FUZZ_CHECK(::pwrite(list, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(list);
    // The list itself stands in as the source: decoding runs first, the stamp check after.
    auto clips = ClipListFile::read(path, path);
    if (clips) {
        KESTROVA_FUZZ_CHECK(static_cast<std::int64_t>(clips->size()) <= ClipSelection::maximumCount);
        for (const auto& clip : *clips)
            KESTROVA_FUZZ_CHECK(!clip.id.empty());
    }
    return 0;
}
