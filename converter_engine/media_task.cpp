/*
 * Answers, for each of the four task kinds held in m_case, which preset, trim and output naming
 * apply, each by one std::visit over the variant. It also answers how long the output should run:
 * expectedOutputDuration uses trim() for the single-range kinds, and for join it sums the lengths
 * of the ranges ClipSelection::keptRanges returns.
 */
#include "converter_engine/media_task.h"

#include "converter_engine/clip_selection.h"
#include "kestrova_base/overloaded.h"

namespace kestrova::engine {

std::optional<Preset> MediaTask::preset() const
{
    return std::visit(base::Overloaded{
                          [](const Convert& c) -> std::optional<Preset> { return c.preset; },
                          [](const Join& j) -> std::optional<Preset> { return j.preset; },
                          [](const ExtractAudio&) -> std::optional<Preset> { return std::nullopt; },
                          [](const FastCut&) -> std::optional<Preset> { return std::nullopt; },
                      },
                      m_case);
}

Trim MediaTask::trim() const
{
    return std::visit(base::Overloaded{
                          [](const Convert& c) { return c.preset.options().trim; },
                          [](const Join&) { return Trim{}; },
                          [](const ExtractAudio& e) { return e.options.trim; },
                          [](const FastCut& f) { return f.trim; },
                      },
                      m_case);
}

OutputNaming MediaTask::naming() const
{
    return std::visit(base::Overloaded{
                          [](const Convert& c) { return c.preset.naming(); },
                          [](const Join& j) {
                              // Join keeps its preset's extension and appends "-joined" to the
                              // preset's suffix, so "-h264_crf33" becomes "-h264_crf33-joined".
                              return OutputNaming{j.preset.filenameSuffix() + "-joined", j.preset.fileExtension()};
                          },
                          [](const ExtractAudio& e) { return e.options.naming; },
                          [](const FastCut&) { return OutputNaming{"-cut", "mp4"}; },
                      },
                      m_case);
}

std::optional<double> MediaTask::expectedOutputDuration(const MediaInfo& source) const
{
    if (std::holds_alternative<FastCut>(m_case))
        return std::nullopt;
    const Join* join = std::get_if<Join>(&m_case);
    // Convert and extract-audio reach this line and measure their single trim() against the
    // source.
    if (!join)
        return source.trimmedDuration(trim());
    // keptRanges turns the join's ranges, read as drops when `removing` is set, into the ranges
    // kept within the source duration; no result means no expected duration.
    auto kept = ClipSelection::keptRanges(join->ranges, source.durationSeconds, join->removing);
    if (!kept)
        return std::nullopt;
    double total = 0;
    for (const auto& range : *kept)
        total += source.trimmedDuration(range).value_or(0);
    return total;
}

} // namespace kestrova::engine
