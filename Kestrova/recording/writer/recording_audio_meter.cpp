/*
 * Measures the loudness of audio buffers and keeps the latest system and microphone levels, each
 * with the uptime it was measured at. The capture path calls streamDidOutputSampleBuffer, which
 * computes the level outside the lock and then stores it with its time. readLevels, on another
 * thread, returns each level only while it is fresh. level decodes little-endian linear PCM as 32-
 * or 64-bit floats or 16- or 32-bit signed integers and takes the root mean square.
 */
#include "Kestrova/recording/writer/recording_audio_meter.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::app {

namespace {

enum class SampleKind { float32, float64, int16, int32, none };

// Float is checked first. Other float depths, unsigned integers and other signed depths all give
// none, so the level reads 0.
SampleKind sampleKindOf(const AudioFormat& format)
{
    if (format.flags & AudioFormat::kFlagFloat) {
        if (format.bitsPerChannel == 32)
            return SampleKind::float32;
        if (format.bitsPerChannel == 64)
            return SampleKind::float64;
        return SampleKind::none;
    }
    if (format.flags & AudioFormat::kFlagSignedInteger) {
        if (format.bitsPerChannel == 16)
            return SampleKind::int16;
        if (format.bitsPerChannel == 32)
            return SampleKind::int32;
    }
    return SampleKind::none;
}

template <typename T>
T load(const std::byte* at)
{
    T value;
    // memcpy reads the sample even when the buffer's bytes are not aligned for T.
    std::memcpy(&value, at, sizeof value);
    return value;
}

double sampleAt(SampleKind kind, const std::byte* at)
{
    switch (kind) {
    case SampleKind::float32: return load<float>(at);
    case SampleKind::float64: return load<double>(at);
    // Integers are divided by 2^15 and 2^31, so full scale maps to -1 up to just under 1.
    case SampleKind::int16: return load<std::int16_t>(at) / 32768.0;
    case SampleKind::int32: return load<std::int32_t>(at) / 2147483648.0;
    case SampleKind::none: break;
    }
    return 0;
}

std::size_t bytesOf(SampleKind kind)
{
    switch (kind) {
    case SampleKind::float32: return 4;
    case SampleKind::float64: return 8;
    case SampleKind::int16: return 2;
    case SampleKind::int32: return 4;
    case SampleKind::none: break;
    }
    return 0;
}

} // namespace

double systemUptimeSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

RecordingAudioMeter::RecordingAudioMeter() : RecordingAudioMeter(&systemUptimeSeconds) {}

RecordingAudioMeter::RecordingAudioMeter(Uptime uptime) : m_uptime(std::move(uptime)) {}

void RecordingAudioMeter::streamDidOutputSampleBuffer(const SampleBuffer& buffer, StreamOutputType type)
{
    if (type != StreamOutputType::audio && type != StreamOutputType::microphone)
        return;
    if (!buffer.isValid)
        return;
    // Level and time are taken before locking, so the lock covers only the stores.
    const double value = level(buffer);
    const double now = m_uptime();
    std::lock_guard guard(m_lock);
    if (type == StreamOutputType::audio) {
        m_levels.system = value;
        m_systemTime = now;
    } else {
        m_levels.microphone = value;
        m_microphoneTime = now;
    }
}

double RecordingAudioMeter::level(const SampleBuffer& buffer)
{
    // Non-PCM and big-endian formats are not decoded and read as silence.
    if (!buffer.audioFormat || buffer.audioFormat->formatID != AudioFormat::kLinearPCM ||
        (buffer.audioFormat->flags & AudioFormat::kFlagBigEndian))
        return 0;
    if (!buffer.audio)
        return 0;
    const SampleKind kind = sampleKindOf(*buffer.audioFormat);
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& block : buffer.audio->buffers) {
        if (block.empty() || kind == SampleKind::none)
            continue;
        const std::size_t size = bytesOf(kind);
        // Each block contributes at most 4096 samples from its start, whatever their channel.
        // Trailing bytes short of a whole sample are ignored.
        const std::size_t n = std::min(block.size() / size, kSamplesPerBlock);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = sampleAt(kind, block.data() + i * size);
            // A non-finite sample adds nothing but still counts in n, which lowers the mean. Each
            // square is capped at 1. Example: samples 0.5 and -0.5 give a mean square of 0.25 and
            // a level of 0.5.
            if (std::isfinite(x))
                sum += std::min(x * x, 1.0);
        }
        count += static_cast<std::int64_t>(n);
    }
    if (count < 1)
        return 0;
    return std::min(std::sqrt(sum / static_cast<double>(count)), 1.0);
}

RecordingAudioLevels RecordingAudioMeter::readLevels() const
{
    const double now = m_uptime();
    std::lock_guard guard(m_lock);
    RecordingAudioLevels result;
    // A level stored at 10.0 s is returned when read at 10.4 s and becomes 0 from 10.5 s on.
    result.system = now - m_systemTime < kFreshSeconds ? m_levels.system : 0;
    result.microphone = now - m_microphoneTime < kFreshSeconds ? m_levels.microphone : 0;
    return result;
}

} // namespace kestrova::app
