// Whether hardware H.264 encoding (VA-API) works on this computer: probed once per
// process on its own thread, bounded in time, then cached.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// Any thread may call every member. Until the probe has finished, callers treat hardware
// H.264 as unavailable.
class HardwareEncoderProbe {
public:
    struct Setup {
        std::filesystem::path ffmpeg;
        std::filesystem::path deviceFolder = "/dev/dri"; // renderD128 ... renderD135
        double boundSeconds = 10;                        // for all nodes together
    };
    using Completion = std::function<void(bool available)>;

    explicit HardwareEncoderProbe(Setup setup);
    // Stops a probe still running and waits for its thread.
    ~HardwareEncoderProbe();
    HardwareEncoderProbe(const HardwareEncoderProbe&) = delete;
    HardwareEncoderProbe& operator=(const HardwareEncoderProbe&) = delete;

    // Starts the probe the first time and returns at once. `onDone` runs once the result
    // is known: on the probe's thread, or right here when it already is.
    void start(Completion onDone = {});
    // Absent until the probe has finished.
    std::optional<bool> result() const;
    // The render node that encoded, which hardware encodes must then use; absent until
    // the probe has finished or when no node worked.
    std::optional<std::filesystem::path> renderNode() const;
    // Starts the probe if needed and blocks until it has finished.
    bool wait();
    // How many times the probe ran: never more than once.
    int runCount() const;

    // The process-wide probe; the first call's ffmpeg is the one used.
    static HardwareEncoderProbe& shared(const std::filesystem::path& ffmpeg);

    // ffmpeg's arguments for one render node: three frames encoded with h264_vaapi.
    static std::vector<std::string> probeArguments(const std::filesystem::path& node);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrova::engine
