// The whole segment writer with its ffmpeg sink at 1080p30 from synthetic frames: CPU time per
// second of video (ours and ffmpeg's), against a bare `ffmpeg -f rawvideo -pix_fmt bgra …
// -c:v libx264 -preset veryfast` fed the same frames through a pipe.
#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/processes/sys_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace kestrova::app;

namespace {

// One 1080p frame is 1920 × 4 = 7680 bytes a row and 8,294,400 bytes in all, the size both runs
// push per frame.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_CHILDREN counts only children that have been waited for, so ffmpeg's time appears here
// once it has exited and been reaped.
double totalCpu() { return cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN); }

// A diagonal gradient that moves a little every frame: work for the encoder, not noise.
std::vector<std::shared_ptr<const VideoImage>> makeFrames(int count)
{
    std::vector<std::shared_ptr<const VideoImage>> frames;
    for (int f = 0; f < count; ++f) {
        auto image = std::make_shared<VideoImage>();
        image->width = kWidth;
        image->height = kHeight;
        image->stride = kWidth * 4;
        image->bgra.resize(image->stride * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Rows are `stride` bytes apart; pixel (x, y) starts 4·x bytes into its row.
                std::uint8_t* p = image->bgra.data() + y * image->stride + x * 4;
                // The casts wrap modulo 256, so x = 300 in frame 2 gives 308, stored as 52.
                p[0] = static_cast<std::uint8_t>(x + 4 * f);
                p[1] = static_cast<std::uint8_t>(y + 2 * f);
                p[2] = static_cast<std::uint8_t>((x + y) / 4 + f);
                p[3] = 255;
            }
        frames.push_back(std::move(image));
    }
    return frames;
}

double runOurs(const std::filesystem::path& ffmpeg, const std::filesystem::path& out, int seconds,
               const std::vector<std::shared_ptr<const VideoImage>>& frames)
{
    // Cleared first so a file left by an earlier run is not mistaken for this one's.
    std::filesystem::remove(out);
    const double before = totalCpu();
    auto queue = std::make_shared<ThreadSerialQueue>();
    // Filled in by the factory wrapper below while `make` builds the writer, and read by the loop
    // for its backlog.
    FfmpegSegmentSink* sink = nullptr;
    std::atomic<bool> finished = false;
    RecordingSampleWriter::Configuration configuration;
    configuration.file = out;
    configuration.queue = queue;
    configuration.width = kWidth;
    configuration.height = kHeight;
    configuration.onFailure = [](const RecordingFailure& failure) {
        std::fprintf(stderr, "failed: %s\n", describeRecordingFailure(failure).c_str());
    };
    configuration.onFinished = [&](const RecordingSampleWriter::FinishResult&) { finished = true; };
    auto factory = FfmpegSegmentSink::factory({ffmpeg});
    auto writer = *RecordingSampleWriter::make(configuration, [&](const SinkConfiguration& c) {
        auto made = factory(c);
        sink = static_cast<FfmpegSegmentSink*>(made->get());
        return made;
    });
    for (int f = 0; f < seconds * kFps; ++f) {
        // Holds back while more than half a second (15 frames at 30 fps) is waiting, so the
        // encoder's pace, not the loop's, sets the rate.
        while (sink->backlog().queuedVideo > MediaTime::make(1, 2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        SampleBuffer frame;
        // Frame f is stamped f/30 s, so frame 45 sits at 1.5 s.
        frame.presentationTime = MediaTime::make(f, kFps);
        frame.frameStatus = kFrameStatusComplete;
        // Cycles the prepared frames, so with 30 of them frame 45 reuses frame 15.
        frame.image = frames[static_cast<std::size_t>(f) % frames.size()];
        // Handed over on the queue and waited for, as the capture's own queue would.
        queue->sync([&] { writer->streamDidOutputSampleBuffer(frame, StreamOutputType::screen); });
    }
    // Posted rather than run inline; completion is signalled only through onFinished, which sets
    // `finished`.
    queue->post([writer, seconds] {
        writer->requestStop(MediaTime::make(seconds, 1));
        writer->finish(false, std::nullopt);
    });
    // Polls the flag that onFinished sets, since the post above does not wait.
    while (!finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Dropped on the queue's thread, like every other call on the writer.
    queue->sync([&] { writer.reset(); });
    return totalCpu() - before;
}

double runBare(const std::filesystem::path& ffmpeg, const std::filesystem::path& out, int seconds,
               const std::vector<std::shared_ptr<const VideoImage>>& frames)
{
    std::filesystem::remove(out);
    const double before = totalCpu();
    auto pipe = kestrova::base::makePipe();
    kestrova::base::ProcessRunner runner;
    kestrova::base::ProcessRunner::RunRequest request{
        ffmpeg,
        {"-hide_banner", "-nostdin", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30", "-i",
         "pipe:0", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mp4", "-y",
         "file:" + out.string()}};
    request.stdinFd = pipe->readEnd.get();
    // Once ffmpeg holds its copy, the parent's read end is closed, so a write fails instead of
    // blocking if ffmpeg exits early.
    request.onLaunched = [&] { pipe->readEnd.reset(); };
    std::thread writer([&] {
        for (int f = 0; f < seconds * kFps; ++f) {
            const auto& image = *frames[static_cast<std::size_t>(f) % frames.size()];
            std::size_t done = 0;
            while (done < image.bgra.size()) {
                const ssize_t n = ::write(pipe->writeEnd.get(), image.bgra.data() + done, image.bgra.size() - done);
                // A failed or empty write ends this thread's feeding early.
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        }
        // Closing the write end gives ffmpeg end of input, after which it finishes the file and
        // exits.
        pipe->writeEnd.reset();
    });
    (void)runner.run(request);
    // Joined after run returns, so the feeder is never left running once this function returns.
    writer.join();
    return totalCpu() - before;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments are runs, seconds of video and the ffmpeg path, defaulting to 3, 10 and
    // /usr/bin/ffmpeg.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::filesystem::path ffmpeg = argc > 3 ? argv[3] : "/usr/bin/ffmpeg";
    // The process id keeps concurrent benchmarks from sharing a folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kestrova-bench-writer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // One second of frames, built once and shared by every run so their generation is not timed.
    const auto frames = makeFrames(30);
    for (int run = 0; run < runs; ++run) {
        const double ours = runOurs(ffmpeg, folder / "ours.mp4", seconds, frames);
        const double bare = runBare(ffmpeg, folder / "bare.mp4", seconds, frames);
        // Both figures are CPU seconds per video second; ours 5.0 and bare 4.0 over 10 s print
        // 0.500, 0.400 and ratio 1.25.
        std::printf("run %d: ours %.3f CPU s per video s, bare ffmpeg %.3f, ratio %.2f\n", run + 1, ours / seconds,
                    bare / seconds, ours / bare);
    }
    std::filesystem::remove_all(folder);
}
