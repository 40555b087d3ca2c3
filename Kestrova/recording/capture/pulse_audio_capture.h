// Audio for a capture from the PulseAudio server (PipeWire serves the same protocol): the
// system's sound from the default sink's monitor, an app's sound from the monitors of its own
// playback streams mixed together, or a microphone (a source that is no sink's monitor).
// Delivers float32 48 kHz stereo buffers on the audio thread of its own main loop.
#pragma once

#include "Kestrova/recording/recording_shareable_content.h"
#include "Kestrova/recording/writer/sample_buffer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {

// The microphones a user can choose, in the server's order; the id is the source's name.
[[nodiscard]] std::expected<std::vector<RecordingMicrophone>, std::string> listPulseMicrophones(const std::string& server = {});

class PulseAudioCapture {
public:
    enum class Source { system, application, microphone };
    struct Configuration {
        std::string server;             // empty: the session's server
        Source source = Source::system;
        std::int32_t processID = 0;     // application
        std::string microphoneName;     // microphone
    };
    // Called on the capture's audio thread.
    struct Delegate {
        std::function<void(const SampleBuffer&)> onSamples;
        std::function<void(const std::string& name)> onSourceRemoved; // the microphone went away
        std::function<void(const std::string& message)> onStoppedWithError;
    };

    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    [[nodiscard]] static std::expected<std::unique_ptr<PulseAudioCapture>, std::string> make(Configuration configuration,
                                                                               Delegate delegate);
    ~PulseAudioCapture();
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // Whether an app capture found the app's own streams (otherwise it records the system's).
    bool recordsApplicationStreams() const;
    // Returns once no callback runs any more.
    void stop();

    struct State;

private:
    explicit PulseAudioCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace kestrova::app
