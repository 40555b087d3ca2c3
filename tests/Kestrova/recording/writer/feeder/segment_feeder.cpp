// Records one endless segment from synthetic capture output, for the test that kills a recording
// process: prints its pid and its ffmpeg's once a second of media has been handed over, then
// goes on until it is killed.
#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"
#include "tests/Kestrova/recording/writer/synthetic_media.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace kestrova::app;

namespace {

// The one child of this process, from every thread's list.
std::string childPid()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        if (in >> pid)
            return pid;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    auto queue = std::make_shared<ThreadSerialQueue>();
    FfmpegSegmentSink* sink = nullptr;
    RecordingSampleWriter::Configuration configuration;
    configuration.file = argv[2];
    configuration.recordsSystemAudio = true;
    configuration.queue = queue;
    configuration.width = 320;
    configuration.height = 240;
    auto factory = FfmpegSegmentSink::factory({argv[1]});
    auto made = RecordingSampleWriter::make(configuration, [&](const SinkConfiguration& c) {
        auto result = factory(c);
        if (result)
            sink = static_cast<FfmpegSegmentSink*>(result->get());
        return result;
    });
    if (!made)
        return 1;
    auto writer = *made;
    bool announced = false;
    for (int step = 0;; ++step) {
        queue->sync([] {});
        // Paced like a live capture: what it made is with ffmpeg, not waiting in this process.
        while (sink->backlog().queuedVideo > MediaTime::make(1, 10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto audio = test::toneBuffer(4'800'000 + 480 * step, 2, 440);
        queue->post([writer, audio] { writer->streamDidOutputSampleBuffer(audio, StreamOutputType::audio); });
        if (step % 3 == 0) {
            const auto frame =
                test::solidFrame(MediaTime::make(10'000 + step, 100), 320, 240, test::colourAt(step * 0.01));
            queue->post([writer, frame] { writer->streamDidOutputSampleBuffer(frame, StreamOutputType::screen); });
        }
        if (!announced && step == 150) {
            queue->sync([] {});
            std::printf("feeder %d ffmpeg %s\n", static_cast<int>(::getpid()), childPid().c_str());
            std::fflush(stdout);
            announced = true;
        }
    }
}
