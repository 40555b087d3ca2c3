/*
 * Maps action kinds to and from their text and reads the kind and preset out of the IntakeAction
 * variant.
 */
#include "intake_handoff/intake_action.h"

namespace kestrova::handoff {

std::string_view rawValue(IntakeActionKind kind)
{
    // Only two kinds exist, so anything that is not convert is transcribe.
    return kind == IntakeActionKind::convert ? "convert" : "transcribe";
}

std::optional<IntakeActionKind> intakeActionKindFromRaw(std::string_view text)
{
    if (text == "convert")
        return IntakeActionKind::convert;
    if (text == "transcribe")
        return IntakeActionKind::transcribe;
    return std::nullopt;
}

IntakeActionKind IntakeAction::kind() const
{
    return std::holds_alternative<Convert>(value) ? IntakeActionKind::convert : IntakeActionKind::transcribe;
}

const std::string& IntakeAction::presetID() const
{
    // A static empty string lets the returned reference outlive the call when the action is a
    // transcription.
    static const std::string kNone;
    if (const auto* convert = std::get_if<Convert>(&value))
        return convert->presetID;
    return kNone;
}

} // namespace kestrova::handoff
