// The screen part of a capture on Wayland: the shared screen's PipeWire video stream, read on
// PipeWire's own thread into BGRA frames (an area cut out, the cursor drawn in when the desktop
// sends it beside the picture, scaled to the output size), handed on by a pacing thread at most
// at the requested rate, the last frame again at every tick while the screen is still. Reports
// once when the desktop ends the sharing or PipeWire goes away.
#pragma once

#include "Kestrova/recording/portal/portal_frame.h"
#include "Kestrova/recording/recording_target.h"
#include "Kestrova/recording/writer/sample_buffer.h"
#include "kestrova_base/files/unique_fd.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::app {

class PipeWireScreenStream {
public:
    struct Configuration {
        base::UniqueFd remote;         // from the portal's OpenPipeWireRemote
        std::uint32_t nodeID = 0;
        int logicalWidth = 0;              // the stream's size as the portal told it
        int logicalHeight = 0;
        std::optional<RecordingRect> area; // in logical points; none: the whole picture
        int framesPerSecond = 30;
        int outputWidth = 0;               // frames are scaled to this size
        int outputHeight = 0;
        bool drawsCursor = false;          // the cursor comes as metadata and is ours to draw
    };
    // Why the stream stopped by itself; the message beside it is for the user.
    enum class StopReason {
        sharingEnded, // the desktop took the stream away (a shared window closed, the sharing was stopped)
        lost,         // PipeWire reported an error or went away
        unreachable,  // the stream's pictures cannot be read
    };
    // Called on the pacing thread (frames) or PipeWire's thread (the error).
    struct Delegate {
        std::function<void(const SampleBuffer&)> onFrame;
        std::function<void(StopReason, const std::string&)> onStoppedWithError;
    };

    // Connects the stream; frames are read from then on but handed on only after start(). Fails
    // only when the screen's video cannot be reached, with that sentence.
    [[nodiscard]] static std::expected<std::unique_ptr<PipeWireScreenStream>, std::string> make(Configuration configuration,
                                                                                  Delegate delegate);
    ~PipeWireScreenStream();
    PipeWireScreenStream(const PipeWireScreenStream&) = delete;
    PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

    void start();
    // Returns once no callback runs any more; the stream is disconnected.
    void stop();

    struct State;

private:
    explicit PipeWireScreenStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace kestrova::app
