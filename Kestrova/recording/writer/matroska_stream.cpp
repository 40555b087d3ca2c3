/*
 * Builds a Matroska stream by hand. header writes the EBML head, a Segment of unknown size, Info
 * with a 1 ms timestamp scale, and Tracks: track 1 is uncompressed I420 video, and tracks 2 onward
 * are 32-bit float PCM. appendBlockPrefix writes one Cluster per block, stopping where the block's
 * payload begins; the caller appends the payload. Every element size takes exactly 8 bytes, so
 * each size is plain arithmetic on body lengths and can be written before the body exists.
 */
#include "Kestrova/recording/writer/matroska_stream.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace kestrova::app {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Element IDs, with their length marker bits as written.
constexpr std::uint32_t kEbml = 0x1A45DFA3, kEbmlVersion = 0x4286, kEbmlReadVersion = 0x42F7,
                        kEbmlMaxIdLength = 0x42F2, kEbmlMaxSizeLength = 0x42F3, kDocType = 0x4282,
                        kDocTypeVersion = 0x4287, kDocTypeReadVersion = 0x4285;
constexpr std::uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1,
                        kMuxingApp = 0x4D80, kWritingApp = 0x5741;
constexpr std::uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackUid = 0x73C5,
                        kTrackType = 0x83, kFlagLacing = 0x9C, kDefaultDuration = 0x23E383, kCodecId = 0x86, kVideo = 0xE0, kPixelWidth = 0xB0,
                        kPixelHeight = 0xBA, kColourSpace = 0x2EB524, kAudio = 0xE1, kSamplingFrequency = 0xB5,
                        kChannels = 0x9F, kBitDepth = 0x6264;
constexpr std::uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0,
                        kBlock = 0xA1, kBlockDuration = 0x9B;

// putSize keeps only the low 56 bits after its 0x01 marker, so this becomes 01 FF FF FF FF FF FF
// FF, the all-ones value that marks an unknown size.
constexpr std::uint64_t kUnknownSize = 0x01FFFFFFFFFFFFFFull;
constexpr std::string_view kAppName = "Kestrova";

void putId(Bytes& out, std::uint32_t id)
{
    // The marker bits are already part of each constant, so the ID is written as-is in as many
    // bytes as its value needs: 0x1A45DFA3 takes 4 bytes, 0xAE takes 1.
    const int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}

// An element size as an EBML variable-length integer, always 8 bytes: simple and valid.
void putSize(Bytes& out, std::uint64_t size)
{
    // The 0x01 marker declares 7 more bytes, so sizes up to 2^56 - 1 fit.
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

void putElement(Bytes& out, std::uint32_t id, const Bytes& body)
{
    putId(out, id);
    putSize(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

Bytes uintBody(std::uint64_t value)
{
    Bytes body;
    // Writes the shortest big-endian form, never less than one byte: 0 becomes 00, and 1'000'000
    // (0x0F4240) becomes three bytes.
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    for (int i = bytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return body;
}

void putUint(Bytes& out, std::uint32_t id, std::uint64_t value) { putElement(out, id, uintBody(value)); }

void putText(Bytes& out, std::uint32_t id, std::string_view text) { putElement(out, id, Bytes(text.begin(), text.end())); }

void putFloat(Bytes& out, std::uint32_t id, double value)
{
    // The double's bits are written whole as 8 big-endian bytes.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Bytes body;
    for (int i = 7; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    putElement(out, id, body);
}

Bytes trackEntry(int number, int type, std::string_view codec, std::uint32_t settingsId, const Bytes& settings)
{
    Bytes entry;
    putUint(entry, kTrackNumber, static_cast<std::uint64_t>(number));
    // The UID reuses the track number, which starts at 1.
    putUint(entry, kTrackUid, static_cast<std::uint64_t>(number));
    putUint(entry, kTrackType, static_cast<std::uint64_t>(type));
    // Lacing off: each block carries exactly one frame or audio buffer.
    putUint(entry, kFlagLacing, 0);
    // NOTE: a video frame "lasts" one tick (1/600 s) unless told otherwise. The encoder counts
    // time in that step and a frame without a duration of its own, the last one, is held for
    // one tick; any guess from the first frames would move every frame onto its own grid.
    if (type == 1)
        putUint(entry, kDefaultDuration, 1'666'667);
    putText(entry, kCodecId, codec);
    putElement(entry, settingsId, settings);
    return entry;
}

} // namespace

std::vector<std::uint8_t> MatroskaStream::header(int width, int height, const std::vector<AudioTrack>& audio)
{
    Bytes ebml;
    putUint(ebml, kEbmlVersion, 1);
    putUint(ebml, kEbmlReadVersion, 1);
    putUint(ebml, kEbmlMaxIdLength, 4);
    putUint(ebml, kEbmlMaxSizeLength, 8);
    putText(ebml, kDocType, "matroska");
    putUint(ebml, kDocTypeVersion, 4);
    putUint(ebml, kDocTypeReadVersion, 2);

    Bytes info;
    putUint(info, kTimestampScale, 1'000'000); // 1 ms
    putText(info, kMuxingApp, kAppName);
    putText(info, kWritingApp, kAppName);

    Bytes tracks;
    Bytes video;
    putUint(video, kPixelWidth, static_cast<std::uint64_t>(width));
    putUint(video, kPixelHeight, static_cast<std::uint64_t>(height));
    putElement(video, kColourSpace, Bytes{'I', '4', '2', '0'});
    putElement(tracks, kTrackEntry, trackEntry(1, 1, "V_UNCOMPRESSED", kVideo, video));
    // Audio tracks are numbered from 2 in the order given, which is the order blocks must name
    // them in.
    int number = 2;
    for (const auto& track : audio) {
        Bytes settings;
        putFloat(settings, kSamplingFrequency, track.sampleRate);
        putUint(settings, kChannels, static_cast<std::uint64_t>(track.channels));
        putUint(settings, kBitDepth, 32);
        putElement(tracks, kTrackEntry, trackEntry(number++, 2, "A_PCM/FLOAT/IEEE", kAudio, settings));
    }

    Bytes out;
    putElement(out, kEbml, ebml);
    // A live stream: the segment's size is unknown.
    putId(out, kSegment);
    putSize(out, kUnknownSize);
    putElement(out, kInfo, info);
    putElement(out, kTracks, tracks);
    return out;
}

void MatroskaStream::appendBlockPrefix(std::vector<std::uint8_t>& out, int track, std::int64_t timestampMs,
                                       std::size_t payloadBytes, std::optional<std::int64_t> durationMs)
{
    Bytes timestamp;
    // A negative time is clamped to 0. Each cluster carries the block's whole time, so the block's
    // own 16-bit relative time can stay 0.
    putUint(timestamp, kTimestamp, static_cast<std::uint64_t>(timestampMs < 0 ? 0 : timestampMs));
    // Block head: track number (one-byte varint), relative time 0, flags.
    const std::size_t blockBytes = 4 + payloadBytes;
    // The track must be below 127 to fit this one-byte varint. Flag 0x80 marks a SimpleBlock as a
    // keyframe; a Block inside a BlockGroup gets 0.
    const std::uint8_t blockHead[4] = {static_cast<std::uint8_t>(0x80 | track), 0, 0,
                                       static_cast<std::uint8_t>(durationMs ? 0x00 : 0x80)};
    Bytes duration;
    std::size_t inner = 0;
    if (durationMs) {
        putUint(duration, kBlockDuration, static_cast<std::uint64_t>(*durationMs));
        // The Block's ID byte, its 8 size bytes, the block itself, then the duration element. For
        // a 100-byte payload lasting 33 ms: duration element 1+8+1 = 10 bytes, blockBytes 104,
        // inner 1+8+104+10 = 123.
        inner = 1 + 8 + blockBytes + duration.size(); // Block element + duration
    }
    // The Timestamp element, then either BlockGroup's ID and size plus inner, or SimpleBlock's ID
    // and size plus the block. At 1000 ms the timestamp element is 1+8+2 = 11, so a 100-byte
    // SimpleBlock gives a cluster body of 11+1+8+104 = 124.
    const std::size_t clusterBody = timestamp.size() + (durationMs ? 1 + 8 + inner : 1 + 8 + blockBytes);
    putId(out, kCluster);
    putSize(out, clusterBody);
    out.insert(out.end(), timestamp.begin(), timestamp.end());
    if (durationMs) {
        putId(out, kBlockGroup);
        putSize(out, inner);
        out.insert(out.end(), duration.begin(), duration.end());
        putId(out, kBlock);
    } else {
        putId(out, kSimpleBlock);
    }
    // The caller must append exactly payloadBytes bytes right after this, or every size written
    // above is wrong.
    putSize(out, blockBytes);
    out.insert(out.end(), blockHead, blockHead + 4);
}

} // namespace kestrova::app
