/*
 * Turns each FrameWarning into its stored text by indexing a table in enum order, and back by an
 * exact, case-sensitive search over kAllFrameWarnings; the table's order must follow the enum's.
 */
#include "converter_engine/frame_export/frame_analysis_settings.h"

namespace kestrova::engine {

namespace {

constexpr std::string_view kWarningTexts[] = {"hdr-not-tone-mapped", "decoded-short", "budget-pruned",
                                              "permissions-not-enforced", "contact-sheet-skipped"};

} // namespace

std::string_view rawValue(FrameWarning warning)
{
    return kWarningTexts[static_cast<std::size_t>(warning)];
}

std::optional<FrameWarning> frameWarningFromRawValue(std::string_view text)
{
    for (FrameWarning warning : kAllFrameWarnings) {
        if (rawValue(warning) == text)
            return warning;
    }
    return std::nullopt;
}

} // namespace kestrova::engine
