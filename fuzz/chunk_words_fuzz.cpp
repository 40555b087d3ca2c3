// One chunk's words, as a service might return them, merged into the words gathered so far and
// assembled into a transcript: nothing crashes, a refused merge changes nothing, and a merge
// keeps the words before the overlap and never invents words.
//
// Input: two number lines (the chunk's start and where the previous chunk ended), then the
// gathered words and the new words as two parts, one word a line: "text,start,end[,speaker]".
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/transcription_core/core/chunk_word_merge.h"
#include "Kestrova/transcription_core/core/transcript_assembly.h"

#include <algorithm>

namespace {

using namespace kestrova;
using namespace kestrova::transcription;

std::vector<TranscriptWord> wordsOf(std::string_view part)
{
    std::vector<TranscriptWord> words;
    fuzz::FuzzInput lines(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    while (!lines.rest().empty() && words.size() < 512) {
        std::string_view line = lines.line();
        std::vector<std::string_view> fields;
        while (fields.size() < 3) {
            const auto comma = line.find(',');
            if (comma == std::string_view::npos)
                break;
            fields.push_back(line.substr(0, comma));
            line.remove_prefix(comma + 1);
        }
        fields.push_back(line);
        if (fields.size() < 3)
            continue;
        TranscriptWord word;
        word.word = std::string(fields[0]);
        word.start = base::parseDoubleWhole(fields[1]).value_or(0);
        word.end = base::parseDoubleWhole(fields[2]).value_or(0);
        if (fields.size() > 3)
            word.speaker = base::parseIntWhole(fields[3]);
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const double chunkStart = input.number().value_or(0);
    const double overlapEnd = input.number().value_or(chunkStart);
    const auto gathered = wordsOf(input.part());
    const auto newWords = wordsOf(input.part());

    auto merged = gathered;
    if (!appendChunkWords(newWords, merged, 2, {}, chunkStart, overlapEnd)) {
        KESTROVA_FUZZ_CHECK(merged == gathered);
    } else {
        KESTROVA_FUZZ_CHECK(merged.size() <= gathered.size() + newWords.size());
        KESTROVA_FUZZ_CHECK(merged.size() + 1 >= gathered.size());
        // Words that end by the chunk's start are never touched.
        std::size_t kept = gathered.size();
        while (kept > 0 && !(gathered[kept - 1].end <= chunkStart))
            --kept;
        KESTROVA_FUZZ_CHECK(std::equal(gathered.begin(), gathered.begin() + static_cast<std::ptrdiff_t>(kept),
                                       merged.begin()));
        for (std::size_t i = kept; i < merged.size(); ++i) {
            if (i > kept)
                KESTROVA_FUZZ_CHECK(!(merged[i].start < merged[i - 1].start));
            const bool fromNew = merged[i].part == 2;
            KESTROVA_FUZZ_CHECK(fromNew || std::find(gathered.begin(), gathered.end(), merged[i]) != gathered.end());
        }
    }

    TranscriptionRequest request;
    request.modelID = "microsoft/mai-transcribe-2";
    request.options.format = TranscriptFormat::srt;
    if (auto assembled = assembleTranscript({}, newWords, "text", true, 2, request); assembled && !assembled->text.empty())
        KESTROVA_FUZZ_CHECK(assembled->text.back() == '\n');
    return 0;
}
