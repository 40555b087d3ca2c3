// Merging the words of a day of speech sent in 30 s chunks with 2 s overlaps: 200,000 words
// over 3,086 chunks, answered as the service answers (times relative to each chunk, overlap
// words heard twice, a hyphenated fragment where a chunk's end cuts a word).
// Usage: bench_chunk_word_merge [runs]
#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/chunk_word_merge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrova::transcription;

constexpr double kDuration = 86'400;
constexpr std::size_t kWords = 200'000;

struct ScriptWord {
    std::string text;
    double start;
    double end;
};

std::vector<ScriptWord> makeScript()
{
    static const char* const kVocabulary[] = {"the", "station", "and", "Kestrova", "said,", "yes.", "well",
                                              "of", "to", "42", "quoted", "it's", "Zurich", "no", "an"};
    // Fixed seed, so every run of the benchmark works on the same script.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kVocabulary) - 1);
    // Words fill all but the last second of the day, each taking 60 % of its slot: 86,399 /
    // 200,000 ≈ 0.432 s per slot, so a word lasts ≈ 0.259 s and a gap of ≈ 0.173 s follows it.
    const double slot = (kDuration - 1) / kWords;
    std::vector<ScriptWord> script;
    script.reserve(kWords);
    for (std::size_t i = 0; i < kWords; ++i) {
        const double start = static_cast<double>(i) * slot;
        script.push_back({kVocabulary[pick(random)], start, start + slot * 0.6});
    }
    return script;
}

// Builds each chunk's reply from the script, with times relative to the chunk start. A word
// running past the chunk end becomes its first letter plus a hyphen, ending at the chunk's
// duration.
std::vector<std::vector<TranscriptWord>> answers(const std::vector<ScriptWord>& script, const std::vector<AudioChunk>& plan)
{
    std::vector<std::vector<TranscriptWord>> result;
    auto first = script.begin();
    for (const AudioChunk& chunk : plan) {
        const double chunkEnd = chunk.start + chunk.duration;
        // The search resumes from the previous chunk's first word, which relies on plan giving
        // chunk starts that never decrease.
        first = std::lower_bound(first, script.end(), chunk.start,
                                 [](const ScriptWord& w, double t) { return w.start < t; });
        std::vector<TranscriptWord> answer;
        // Words starting in the chunk's last 10 ms are left to the next chunk.
        for (auto it = first; it != script.end() && it->start < chunkEnd - 0.01; ++it) {
            if (it->end <= chunkEnd)
                answer.push_back({it->text, it->start - chunk.start, it->end - chunk.start, std::nullopt, std::nullopt});
            else
                answer.push_back({it->text.substr(0, 1) + "-", it->start - chunk.start, chunk.duration, std::nullopt,
                                  std::nullopt});
        }
        result.push_back(std::move(answer));
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and std::max turns that, or a negative count,
    // into a single run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto script = makeScript();
    const auto plan = AudioChunk::plan(kDuration, 30, 2);
    // Replies are built once, outside the timed loop, so only the merge is measured.
    const auto perChunk = answers(script, plan);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        // Reserved to the final size, so growing the vector never falls inside the timing.
        std::vector<TranscriptWord> gathered;
        gathered.reserve(kWords);
        const auto began = std::chrono::steady_clock::now();
        for (const AudioChunk& chunk : plan) {
            const auto i = static_cast<std::size_t>(chunk.index);
            // The overlap ends where the previous chunk ended; the first chunk has no predecessor,
            // so its overlap end is 0.
            const double overlapEnd = i == 0 ? 0 : plan[i - 1].start + plan[i - 1].duration;
            if (!appendChunkWords(perChunk[i], gathered, chunk.index + 1, [] {}, chunk.start, overlapEnd)) {
                std::fprintf(stderr, "chunk %zu did not merge\n", i);
                return 1;
            }
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        // The merged count must equal the script's. Repeated overlap words and cut fragments must
        // therefore add nothing to it.
        if (gathered.size() != script.size()) {
            std::fprintf(stderr, "merged %zu words, expected %zu\n", gathered.size(), script.size());
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    // After sorting, the middle element is the median for odd run counts and the upper middle for
    // even ones; front() is the fastest run.
    std::printf("merged %zu words over %zu chunks: median %.3f s, best %.3f s (%d runs; goal < 1 s)\n", script.size(),
                plan.size(), seconds[seconds.size() / 2], seconds.front(), runs);
    return 0;
}
