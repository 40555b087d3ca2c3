// What a Quick Action asks for: a conversion with a preset, or a transcription.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::handoff {

enum class IntakeActionKind { convert, transcribe };

// "convert" or "transcribe": the wire and URL text of a kind.
std::string_view rawValue(IntakeActionKind kind);
// Exactly those two texts, case-sensitive; anything else is no kind.
std::optional<IntakeActionKind> intakeActionKindFromRaw(std::string_view text);

// A conversion carries its preset identifier; a transcription carries nothing.
struct IntakeAction {
    struct Convert {
        std::string presetID;
        bool operator==(const Convert&) const = default;
    };
    struct Transcribe {
        bool operator==(const Transcribe&) const = default;
    };
    std::variant<Convert, Transcribe> value;

    static IntakeAction convert(std::string presetID) { return {Convert{std::move(presetID)}}; }
    static IntakeAction transcribe() { return {Transcribe{}}; }

    IntakeActionKind kind() const;
    // The preset of a conversion; empty text for a transcription.
    const std::string& presetID() const;

    bool operator==(const IntakeAction&) const = default;
};

} // namespace kestrova::handoff
