// A saved Fast cut plan read back: a plan that decodes writes and decodes again the same, and
// its summaries can always be shown.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/fast_cut.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kestrova::engine::FastCut::Plan;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = kestrova::base::parseBoundedOrderedJson(text);
    if (!json)
        return 0;
    auto plan = Plan::fromJson(*json);
    if (!plan)
        return 0;
    (void)plan->selectionSummary();
    (void)plan->trackSummary();
    const auto written = kestrova::base::parseBoundedOrderedJson(plan->toJson().dump());
    KESTROVA_FUZZ_CHECK(written.has_value());
    auto again = Plan::fromJson(*written);
    KESTROVA_FUZZ_CHECK(again.has_value());
    KESTROVA_FUZZ_CHECK(*again == *plan);
    return 0;
}
