// Feeds arbitrary text to the intake URL codec and to the URL intake parser.
#include "intake_handoff/intake_url.h"
#include "intake_handoff/url_intake_request.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::handoff;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parts = splitIntakeURL(text);
    // A lone empty item reads back as no item at all ("?" either way), so it is left out.
    bool loneEmptyItem = parts && parts->query && parts->query->size() == 1 && parts->query->front() == IntakeURLQueryItem{};
    if (parts && parts->host == "convert" && parts->query && !loneEmptyItem) {
        // Whatever was read builds back into a URL that reads the same.
        auto rebuilt = splitIntakeURL(buildIntakeURL(parts->scheme, *parts->host, *parts->query));
        if (!rebuilt || rebuilt->query != parts->query || rebuilt->host != parts->host)
            __builtin_trap();
    }
    static const std::set<std::string, std::less<>> known = {"mp4-h264", "gif"};
    auto result = URLIntakeRequest::parse(
        text, [](std::string_view) -> std::optional<IntakeToken> { return std::nullopt; }, known, 0);
    if (result) {
        (void)result->verifyHandoffToken([](std::string_view) -> std::optional<IntakeToken> { return std::nullopt; }, 0);
    } else {
        (void)result.error().logDescription();
    }
    return 0;
}
