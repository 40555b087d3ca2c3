/*
 * Decides how a file manager's selection travels to the application and builds the kestrova URL
 * for it. A file count outside 1…kMaxHandoffFiles is refused before anything else. A present token
 * wins, and the URL then carries it in place of the paths; otherwise paths go inline only while
 * both inline limits hold.
 */
#include "KestrovaAction/transport_decision.h"

#include "intake_handoff/handoff_admission.h"
#include "intake_handoff/intake_url.h"
#include "presets_model/product_identity.h"

namespace kestrova::handoff {

TransportDecision transportDecision(bool tokenPresent, std::int64_t fileCount, std::size_t urlBytes)
{
    if (fileCount < 1 || fileCount > kMaxHandoffFiles)
        return TransportDecision::reject;
    if (tokenPresent)
        return TransportDecision::sharedToken;
    // Both limits must hold: 10 files whose URL takes 20,000 bytes exceed the 16,384-byte cap and
    // are rejected.
    if (urlBytes <= kInlineMaximumURLBytes && fileCount <= kInlineMaximumFileCount)
        return TransportDecision::inlineURL;
    return TransportDecision::reject;
}

std::string handoffURL(const IntakeAction& action, const std::optional<std::string>& token,
                       const std::vector<std::string>& files)
{
    std::vector<IntakeURLQueryItem> items;
    if (action.kind() == IntakeActionKind::convert)
        items.push_back({"preset", action.presetID()});
    else
        items.push_back({"action", std::string("transcribe")});
    if (token) {
        items.push_back({"token", *token});
    } else {
        for (const auto& file : files)
            items.push_back({"file", file});
    }
    return buildIntakeURL(presets::ProductIdentity::urlScheme, "convert", items);
}

} // namespace kestrova::handoff
