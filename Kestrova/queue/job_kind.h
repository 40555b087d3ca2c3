// What a queue item's job does (JobKind) and which chooser action it came from (ActionID),
// with the wording of an action (ActionDescriptor). Plain values.
#pragma once

#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/transcription_job.h"
#include "converter_engine/audio_extraction_options.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/media_task.h"
#include "converter_engine/preset.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

struct ActionID {
    struct Preset {
        std::string id;
        bool operator==(const Preset&) const = default;
    };
    struct ExtractAudio {
        bool operator==(const ExtractAudio&) const = default;
    };
    struct FastCut {
        bool operator==(const FastCut&) const = default;
    };
    struct Transcribe {
        bool operator==(const Transcribe&) const = default;
    };
    struct Frames {
        bool operator==(const Frames&) const = default;
    };
    std::variant<Preset, ExtractAudio, FastCut, Transcribe, Frames> value;

    static ActionID preset(std::string id) { return {Preset{std::move(id)}}; }
    static ActionID extractAudio() { return {ExtractAudio{}}; }
    static ActionID fastCut() { return {FastCut{}}; }
    static ActionID transcribe() { return {Transcribe{}}; }
    static ActionID frames() { return {Frames{}}; }

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    bool operator==(const ActionID&) const = default;
};

struct ActionDescriptor {
    ActionID id;
    std::string chipName;
    std::string displayName;
    std::string help;
    std::string accessibilityLabel;
    std::string rowSubtitle;
    std::optional<std::string> disabledReason;
    bool operator==(const ActionDescriptor&) const = default;
};

struct JobKind {
    struct Convert {
        engine::Preset preset;
        bool operator==(const Convert&) const = default;
    };
    // The ranges to keep, or with `removing` the ranges to drop.
    struct Join {
        engine::Preset preset;
        std::vector<engine::Trim> ranges;
        bool removing = false;
        bool operator==(const Join&) const = default;
    };
    struct ExtractAudio {
        engine::AudioExtractionOptions options;
        bool operator==(const ExtractAudio&) const = default;
    };
    struct FastCut {
        engine::Trim trim;
        bool operator==(const FastCut&) const = default;
    };
    struct Transcribe {
        TranscriptionRequest request;
        bool operator==(const Transcribe&) const = default;
    };
    struct Frames {
        FrameExtractionOptions options;
        bool operator==(const Frames&) const = default;
    };
    std::variant<Convert, Join, ExtractAudio, FastCut, Transcribe, Frames> value;

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    // The chooser action this kind belongs to: a conversion or join belongs to its preset.
    ActionID actionID() const;
    bool operator==(const JobKind&) const = default;
};

// The same kind with its trim replaced as a whole, both sides, a side absent in `trim`
// included. A join keeps its own ranges and comes back unchanged.
JobKind replacingTrim(const JobKind& kind, const engine::Trim& trim);

// The engine task of a conversion, join, audio extraction or Fast cut; nullopt for the others.
std::optional<engine::MediaTask> mediaTaskOf(const JobKind& kind);

} // namespace kestrova::app
