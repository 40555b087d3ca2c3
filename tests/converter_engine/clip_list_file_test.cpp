/*
 * Exercises reading and writing of clip list files: JSON documents that pair a list of clip
 * selections with a stamp of the source video's name, size and modification time. Each fixture
 * test works in its own temporary folder, which holds a small regular file as the source and a
 * path for the list. A write must refuse bad lists, oversize output and targets that resolve to
 * the source, and in those cases it leaves any existing target untouched. A successful write
 * replaces the target in one step. A read must refuse a list whose stamp no longer matches the
 * source before it judges the entries; it also rejects malformed or oversize documents and
 * otherwise returns normalised entries.
 */
#include "converter_engine/clip_list_file.h"

#include "kestrova_base/files/random_id.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace kestrova::engine::ClipListFile {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
using Json = nlohmann::json;

// Builds a selection with a fresh random UUID. If the input is refused, the current test fails and
// a default selection is returned so the caller can continue.
ClipSelection clip(std::string start, std::string end, std::string name)
{
    auto made = ClipSelection::make(base::makeUuidV4(), start, end, name);
    EXPECT_TRUE(made.has_value()) << start << " " << end << " " << name;
    return made.value_or(ClipSelection{});
}

// Extracts one alternative of a failed result's variant error. It gives nullopt when the call
// succeeded or failed with another error type, so a test can compare against a single expected
// error.
template <typename Error, typename Result>
std::optional<Error> errorOf(const Result& result)
{
    if (result.has_value() || !std::holds_alternative<Error>(result.error()))
        return std::nullopt;
    return std::get<Error>(result.error());
}

class ClipListFileTest : public ::testing::Test {
protected:
    // The list path is only named here; nothing exists there until a test writes it.
    void SetUp() override
    {
        source = dir / "video.mp4";
        writeFile(source, "not really a video, but a regular file");
        list = dir / "clips.json";
    }

    // A list written by the code under test, as JSON, to be edited by a case.
    Json writtenDocument()
    {
        // Starts from a document the writer accepts, so that each edit changes exactly one thing
        // in an otherwise valid list.
        EXPECT_TRUE(write({clip("1", "2", "One")}, source, list).has_value());
        return Json::parse(readFile(list));
    }

    TempDir dir;
    std::filesystem::path source;
    std::filesystem::path list;
};

// Every Invalid value must have a non-empty message that maps back to the same value; text that
// matches no message maps to nullopt.
TEST(ClipListInvalid, MessagesRoundTrip)
{
    for (auto invalid : {Invalid::document, Invalid::size, Invalid::source, Invalid::overwriteSource}) {
        EXPECT_FALSE(message(invalid).empty());
        EXPECT_EQ(invalidFromMessage(message(invalid)), invalid);
    }
    EXPECT_EQ(message(Invalid::size), "Clip lists must be regular JSON files no larger than 1 MB.");
    EXPECT_EQ(invalidFromMessage("Not a supported Kestrova clip list"), std::nullopt);
}

TEST_F(ClipListFileTest, RoundTripKeepsIdsTimesNamesAndOrder)
{
    // Covers both bounds, an end alone, neither bound with non-ASCII text, and an empty name.
    const std::vector<ClipSelection> clips = {
        clip("1:05.5", "2:00", "Intro"),
        clip("", "10", "Only an end"),
        clip("", "", "Café ✂️ whole"),
        clip("3", "", ""),
    };
    ASSERT_TRUE(write(clips, source, list).has_value());
    auto back = read(list, source);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, clips);

    // Keys sorted, and absent bounds left out rather than written as null.
    const std::string text = readFile(list);
    EXPECT_LT(text.find("\"clips\""), text.find("\"source\""));
    EXPECT_LT(text.find("\"source\""), text.find("\"version\""));
    EXPECT_EQ(text.find("null"), std::string::npos);
    Json json = Json::parse(text);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["source"]["name"], "video.mp4");
    // The stamp records the source's bare file name and its byte size.
    EXPECT_EQ(json["source"]["bytes"], std::filesystem::file_size(source));
    const auto& third = json["clips"][2];
    EXPECT_FALSE(third.contains("start"));
    EXPECT_FALSE(third.contains("end"));
    EXPECT_FALSE(json["clips"][1].contains("start"));
    EXPECT_EQ(json["clips"][1]["end"], "10");
    // nlohmann::json keeps object keys in a sorted map, so this checks only which keys the entry
    // has; the raw-text checks below confirm the written order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json["clips"][0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"end", "id", "name", "start"}));
    // Cuts the text at the first brace after "clips", so the searches below find the first entry's
    // keys rather than any earlier ones.
    const std::string firstEntry = text.substr(text.find('{', text.find("\"clips\"")));
    EXPECT_LT(firstEntry.find("\"end\""), firstEntry.find("\"id\""));
    EXPECT_LT(firstEntry.find("\"name\""), firstEntry.find("\"start\""));
}

TEST_F(ClipListFileTest, IdsAreWrittenInUpperCase)
{
    const ClipSelection upper = clip("1", "2", "a");
    ClipSelection lower = upper;
    // Lowers only the hex letters A to F and leaves digits and hyphens alone, so the id names the
    // same UUID in the other case.
    for (char& c : lower.id) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    ASSERT_NE(lower.id, upper.id);
    ASSERT_TRUE(write({lower}, source, list).has_value());
    // Write stores the id upper-cased, and read returns a selection equal to the upper-case
    // original.
    EXPECT_EQ(Json::parse(readFile(list))["clips"][0]["id"], upper.id);
    EXPECT_EQ(read(list, source), std::vector<ClipSelection>{upper});
}

TEST_F(ClipListFileTest, ModifiedTimeKeepsEveryDigit)
{
    // A time whose double has a long fraction must read back identically, or the stamp fails.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'712'345'678, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_TRUE(write({clip("1", "2", "a")}, source, list).has_value());
    Json json = Json::parse(readFile(list));
    // Exact equality with seconds plus nanoseconds over 1e9 means no digits were dropped when the
    // number was written.
    EXPECT_EQ(json["source"]["modified"].get<double>(), 1'712'345'678.0 + 123'456'789 / 1e9);
    // Reading back against the unchanged source shows that the stored time still matches the stamp
    // computed from the file.
    EXPECT_TRUE(read(list, source).has_value());
}

TEST_F(ClipListFileTest, ReadReturnsNormalisedEntriesWithUpperCaseIds)
{
    Json json = writtenDocument();
    // The first entry has a lower-case id, a padded start, a null end, a padded name and an
    // unknown nested key; the second entry has no bounds.
    json["clips"] = Json::array({
        {{"id", "0f0e0d0c-0b0a-4908-8706-050403020100"}, {"start", " 1:05 "}, {"end", nullptr}, {"name", "  Spaced  "},
         {"extra", {{"nested", true}}}},
        {{"id", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}, {"name", "No bounds"}},
    });
    // An unknown top-level key must be ignored, not rejected.
    json["unknown"] = "ignored";
    writeFile(list, json.dump());
    auto back = read(list, source);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    // Read upper-cases the id, trims spaces from the start and the name, and reads a null end as
    // absent.
    EXPECT_EQ((*back)[0].id, "0F0E0D0C-0B0A-4908-8706-050403020100");
    EXPECT_EQ((*back)[0].trim.start, "1:05");
    EXPECT_EQ((*back)[0].trim.end, std::nullopt);
    EXPECT_EQ((*back)[0].name, "Spaced");
    EXPECT_TRUE((*back)[1].trim.isEmpty());
}

TEST_F(ClipListFileTest, ChangedSourceIsRefused)
{
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> change; // returns the source to read for
    };
    const Case cases[] = {
        // A double near 1.7e9 seconds resolves about a quarter of a microsecond.
        {"modified a microsecond later",
         [](const std::filesystem::path& s) {
             struct stat st {};
             ::stat(s.c_str(), &st);
             struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
             // Starting from the 250000000 ns set below, this gives 250001000, one microsecond
             // later with no wrap into the next second.
             times[1].tv_nsec = (times[1].tv_nsec + 1000) % 1'000'000'000;
             ::utimensat(AT_FDCWD, s.c_str(), times, 0);
             return s;
         }},
        {"touched", [](const std::filesystem::path& s) {
             // Moves the time three seconds later while leaving the size and content alone.
             std::filesystem::last_write_time(s, std::filesystem::last_write_time(s) + std::chrono::seconds(3));
             return s;
         }},
        {"grew", [](const std::filesystem::path& s) {
             // Appending one byte grows the 11-byte "video bytes" to 12 bytes.
             writeFile(s, readFile(s) + "x");
             return s;
         }},
        {"same content under another name", [](const std::filesystem::path& s) {
             // Content, size and time stay the same; only the file name recorded in the stamp no
             // longer matches.
             auto other = s.parent_path() / "renamed.mp4";
             std::filesystem::rename(s, other);
             return other;
         }},
        {"now a folder", [](const std::filesystem::path& s) {
             std::filesystem::remove(s);
             std::filesystem::create_directory(s);
             return s;
         }},
        {"gone", [](const std::filesystem::path& s) {
             std::filesystem::remove(s);
             return s;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and source, since several changes remove or rename the
        // file.
        TempDir caseDir;
        auto video = caseDir / "video.mp4";
        writeFile(video, "video bytes");
        // A fixed time of 1700000000 s and 250000000 ns gives every case the same known starting
        // stamp.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
        ::utimensat(AT_FDCWD, video.c_str(), times, 0);
        auto caseList = caseDir / "list.json";
        ASSERT_TRUE(write({clip("1", "2", "a")}, video, caseList).has_value());
        // The list must read before the change, so a refusal afterwards comes from the change
        // alone.
        ASSERT_TRUE(read(caseList, video).has_value());
        // The lambda may return a different path, as in the rename case, and read is then given
        // that path.
        auto readFor = c.change(video);
        EXPECT_EQ(errorOf<Invalid>(read(caseList, readFor)), Invalid::source);
    }
}

TEST_F(ClipListFileTest, CanonicallyEquivalentNamesMatch)
{
    // The written name uses the precomposed é, U+00E9. The list is then edited to hold e followed
    // by a combining acute, U+0301, which is the same text in decomposed form.
    auto composed = dir / "caf\u00e9.mp4";
    writeFile(composed, "video");
    ASSERT_TRUE(write({clip("1", "2", "a")}, composed, list).has_value());
    Json json = Json::parse(readFile(list));
    json["source"]["name"] = "cafe\u0301.mp4";
    writeFile(list, json.dump());
    // Read accepts the edited name, so names are compared after canonical normalisation rather
    // than byte for byte.
    EXPECT_TRUE(read(list, composed).has_value());
}

TEST_F(ClipListFileTest, SizeLimitIsExactlyOneMebibyte)
{
    Json json = writtenDocument();
    const std::string document = json.dump();
    // Pads the valid document to exactly kMaximumBytes and then to one byte more; only the first
    // is accepted, so the limit is inclusive.
    for (std::size_t total : {kMaximumBytes, kMaximumBytes + 1}) {
        SCOPED_TRACE(total);
        // Trailing spaces keep the JSON valid, so only the size decides the outcome.
        writeFile(list, document + std::string(total - document.size(), ' '));
        ASSERT_EQ(std::filesystem::file_size(list), total);
        auto result = read(list, source);
        if (total == kMaximumBytes)
            EXPECT_TRUE(result.has_value());
        else
            EXPECT_EQ(errorOf<Invalid>(result), Invalid::size);
    }
}

TEST_F(ClipListFileTest, PipesFoldersAndMissingFiles)
{
    auto fifo = dir / "pipe.json";
    // A FIFO with no writer would block a plain open for reading; read must instead report
    // Invalid::size within two seconds.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf<Invalid>(read(fifo, source)), Invalid::size);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // A folder and /dev/null are not regular files either, so they also count as size errors
    // rather than document errors.
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(errorOf<Invalid>(read(dir / "folder.json", source)), Invalid::size);
    EXPECT_EQ(errorOf<Invalid>(read("/dev/null", source)), Invalid::size);

    // A missing file is a system error carrying ENOENT, not an Invalid value.
    auto missing = read(dir / "missing.json", source);
    auto error = errorOf<base::SysError>(missing);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);

    // A link to a list is followed.
    writtenDocument();
    // The writtenDocument call above is made for its side effect of writing a valid list at the
    // fixture path, which the link points at.
    std::filesystem::create_symlink(list, dir / "link.json");
    EXPECT_TRUE(read(dir / "link.json", source).has_value());
}

TEST_F(ClipListFileTest, UnsupportedDocuments)
{
    const Json base = writtenDocument();
    // Builds count entries that have only an id and a name; with sameId every entry repeats one
    // fixed UUID, otherwise each gets a random one.
    auto entries = [](int count, bool sameId) {
        Json array = Json::array();
        for (int i = 0; i < count; ++i) {
            array.push_back({{"id", sameId ? "11111111-2222-4333-8444-555555555555" : base::makeUuidV4()},
                             {"name", "c" + std::to_string(i)}});
        }
        return array;
    };
    // Builds depth nested empty arrays. The top object is one level, so arrays(15) under key x
    // makes 16 levels and arrays(16) makes 17.
    auto arrays = [](int depth) {
        return Json::parse(std::string(static_cast<std::size_t>(depth), '[')
                           + std::string(static_cast<std::size_t>(depth), ']'));
    };
    struct Case {
        const char* name;
        std::function<std::string(Json)> edit;
        bool accepted;
    };
    // Each edit changes one part of a valid document. Accepted cases sit just inside a limit, and
    // every rejected case must report Invalid::document.
    const Case cases[] = {
        {"version 2", [](Json j) { j["version"] = 2; return j.dump(); }, false},
        {"version as text", [](Json j) { j["version"] = "1"; return j.dump(); }, false},
        {"version as fraction", [](Json j) { j["version"] = 1.5; return j.dump(); }, false},
        {"no version", [](Json j) { j.erase("version"); return j.dump(); }, false},
        {"null version", [](Json j) { j["version"] = nullptr; return j.dump(); }, false},
        {"no clips", [](Json j) { j.erase("clips"); return j.dump(); }, false},
        {"empty clips", [](Json j) { j["clips"] = Json::array(); return j.dump(); }, false},
        {"500 clips", [&](Json j) { j["clips"] = entries(500, false); return j.dump(); }, true},
        {"501 clips", [&](Json j) { j["clips"] = entries(501, false); return j.dump(); }, false},
        {"two equal ids", [&](Json j) { j["clips"] = entries(2, true); return j.dump(); }, false},
        {"ids equal but for case",
         [](Json j) {
             // These two ids differ only in letter case, and that still counts as a duplicate.
             j["clips"] = Json::array({{{"id", "abcdef01-2222-4333-8444-555555555555"}, {"name", "a"}},
                                       {{"id", "ABCDEF01-2222-4333-8444-555555555555"}, {"name", "b"}}});
             return j.dump();
         },
         false},
        {"id not a UUID", [](Json j) { j["clips"][0]["id"] = "clip-1"; return j.dump(); }, false},
        {"id without hyphens",
         [](Json j) { j["clips"][0]["id"] = "11111111222243338444555555555555"; return j.dump(); }, false},
        {"id with a non-hex digit",
         [](Json j) { j["clips"][0]["id"] = "G1111111-2222-4333-8444-555555555555"; return j.dump(); }, false},
        {"no name", [](Json j) { j["clips"][0].erase("name"); return j.dump(); }, false},
        {"start as number", [](Json j) { j["clips"][0]["start"] = 1; return j.dump(); }, false},
        {"entry not an object", [](Json j) { j["clips"][0] = "1,2"; return j.dump(); }, false},
        {"source without bytes", [](Json j) { j["source"].erase("bytes"); return j.dump(); }, false},
        {"bytes as fraction", [](Json j) { j["source"]["bytes"] = 3.5; return j.dump(); }, false},
        {"modified as text", [](Json j) { j["source"]["modified"] = "today"; return j.dump(); }, false},
        {"source not an object", [](Json j) { j["source"] = "video.mp4"; return j.dump(); }, false},
        {"top level array", [](Json j) { return Json::array({j}).dump(); }, false},
        {"16 levels deep", [&](Json j) { j["x"] = arrays(15); return j.dump(); }, true},
        {"17 levels deep", [&](Json j) { j["x"] = arrays(16); return j.dump(); }, false},
        {"not JSON", [](Json) { return std::string("clips: 1"); }, false},
        {"cut short", [](Json j) { auto t = j.dump(); return t.substr(0, t.size() / 2); }, false},
        {"empty file", [](Json) { return std::string(); }, false},
        {"invalid UTF-8 in a name",
         [](Json j) {
             auto t = j.dump();
             // Replaces the three letters of One with the bytes 0xFF and 0xFE, which never occur
             // in UTF-8, and leaves the quotes in place.
             auto at = t.find("\"One\"");
             t.replace(at + 1, 3, "\xff\xfe");
             return t;
         },
         false},
        {"number too large for a double", [](Json j) {
             auto t = j.dump();
             // The offset 11 is the length of "modified": in compact output. The insert therefore
             // makes 1e400 the modified value and turns the old number into the value of a new key
             // x.
             auto at = t.find("\"modified\":") + 11;
             t.insert(at, "1e400,\"x\":");
             return t;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(list, c.edit(base));
        auto result = read(list, source);
        if (c.accepted)
            EXPECT_TRUE(result.has_value());
        else
            EXPECT_EQ(errorOf<Invalid>(result), Invalid::document);
    }
}

// Returns the CPU time used by the calling thread, in seconds, read from CLOCK_THREAD_CPUTIME_ID.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(ClipListFileTest, EntriesAreValidatedAfterTheStamp)
{
    const Json base = writtenDocument();
    struct Case {
        const char* name;
        Json entry;
        ClipSelection::Invalid invalid;
    };
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // Each case's entry breaks one rule of a clip selection, and the error comes back as
    // ClipSelection::Invalid rather than the list's own Invalid.
    const Case cases[] = {
        {"start 1:60", {{"id", id}, {"start", "1:60"}, {"name", "a"}}, ClipSelection::Invalid::time},
        {"end before start", {{"id", id}, {"start", "10"}, {"end", "5"}, {"name", "a"}}, ClipSelection::Invalid::range},
        {"name of 81 characters", {{"id", id}, {"name", std::string(81, 'n')}}, ClipSelection::Invalid::name},
        {"a megabyte of digits", {{"id", id}, {"start", std::string(1'000'000, '1')}, {"name", "a"}},
         ClipSelection::Invalid::time},
        {"a megabyte of name", {{"id", id}, {"name", std::string(1'000'000, 'n')}}, ClipSelection::Invalid::name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = base;
        // Keeps the valid first entry and appends the case's bad entry after it.
        json["clips"] = Json::array({json["clips"][0], c.entry});
        writeFile(list, json.dump());
        // A megabyte must not take quadratic work. Measured in this thread's CPU time, which other
        // programs on a loaded machine do not stretch as they stretch the wall clock.
        const double started = threadCpuSeconds();
        EXPECT_EQ(errorOf<ClipSelection::Invalid>(read(list, source)), c.invalid);
        EXPECT_LT(threadCpuSeconds() - started, 2.0);

        // The same entries under another source's stamp: the stamp is judged first.
        json["source"]["bytes"] = json["source"]["bytes"].get<std::int64_t>() + 1;
        // One byte more in the stamp than the source has is enough to break the match while the
        // bad entry stays in the list.
        writeFile(list, json.dump());
        EXPECT_EQ(errorOf<Invalid>(read(list, source)), Invalid::source);
    }
}

TEST_F(ClipListFileTest, NeverWritesOverItsSource)
{
    const std::string video = readFile(source);
    const auto modified = std::filesystem::last_write_time(source);
    std::filesystem::create_directory(dir / "sub");
    // The targets reach the source in several ways: through a symlink, a .. step, a . step, a
    // folder link that loops back, and a second hard link.
    std::filesystem::create_symlink(source, dir / "link-to-video.json");
    std::filesystem::create_directory_symlink(dir.path(), dir / "sub" / "back");
    std::filesystem::create_hard_link(source, dir / "hard-link.mp4");
    const std::filesystem::path targets[] = {
        source,
        dir / "link-to-video.json",
        dir / "sub" / ".." / "video.mp4",
        dir / "." / "video.mp4",
        dir / "sub" / "back" / "video.mp4",
        dir / "hard-link.mp4",
    };
    // Each refusal must leave the source's bytes, modification time and file type exactly as they
    // were.
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        EXPECT_EQ(errorOf<Invalid>(write({clip("1", "2", "a")}, source, target)), Invalid::overwriteSource);
        EXPECT_EQ(readFile(source), video);
        EXPECT_EQ(std::filesystem::last_write_time(source), modified);
        EXPECT_FALSE(std::filesystem::is_symlink(source));
    }
    // The source named through a ".." path is still the same source.
    EXPECT_EQ(errorOf<Invalid>(write({clip("1", "2", "a")}, dir / "sub" / ".." / "video.mp4", source)),
              Invalid::overwriteSource);
    // No temporary file with the .kestrova-clips- prefix may remain after the refused writes.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".kestrova-clips-"), std::string::npos);
}

TEST_F(ClipListFileTest, WriteFailuresLeaveTheTargetAsItWas)
{
    writeFile(list, "previous list");
    const ClipSelection one = clip("1", "2", "a");
    // One grapheme of many combining marks keeps a name valid but makes it large.
    const std::string heavyName = "a" + [] {
        std::string marks;
        for (int i = 0; i < 3000; ++i)
            marks += "\u0301";
        return marks;
    }();
    std::vector<ClipSelection> heavy;
    for (int i = 0; i < 200; ++i)
        heavy.push_back(clip("", "", heavyName));
    std::vector<ClipSelection> tooMany;
    // 501 entries is one more than the count that read accepts.
    for (int i = 0; i < 501; ++i)
        tooMany.push_back(clip("", "", "c"));
    // The same UUID written with lower-case hex letters, which write treats as a duplicate of one.
    ClipSelection sameIdLowerCase = one;
    for (char& c : sameIdLowerCase.id) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    ClipSelection notUuid = one;
    notUuid.id = "clip-1";
    std::filesystem::create_directory(dir / "folder.mp4");

    struct Case {
        const char* name;
        std::vector<ClipSelection> clips;
        std::filesystem::path source;
        Invalid invalid;
    };
    // Every failure, whether it comes from the clips, the source or the size, must leave the
    // target's previous content in place.
    const Case cases[] = {
        {"no clips", {}, source, Invalid::document},
        {"501 clips", tooMany, source, Invalid::document},
        {"two equal ids", {one, sameIdLowerCase}, source, Invalid::document},
        {"an id that is not a UUID", {notUuid}, source, Invalid::document},
        {"source is a folder", {one}, dir / "folder.mp4", Invalid::source},
        {"more than a mebibyte", heavy, source, Invalid::size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf<Invalid>(write(c.clips, c.source, list)), c.invalid);
        EXPECT_EQ(readFile(list), "previous list");
    }

    // A missing source fails with ENOENT and also leaves the target unchanged.
    auto missing = write({one}, dir / "missing.mp4", list);
    auto error = errorOf<base::SysError>(missing);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_EQ(readFile(list), "previous list");

    // A target inside a folder that does not exist fails with ENOENT too.
    auto noFolder = errorOf<base::SysError>(write({one}, source, dir / "no-such-folder" / "list.json"));
    ASSERT_TRUE(noFolder.has_value());
    EXPECT_EQ(noFolder->code, ENOENT);
}

TEST_F(ClipListFileTest, ReplacesAnotherFileInOneStep)
{
    writeFile(list, "previous list");
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
    // Records the old list's inode, to compare with the file that holds the name after the write.
    struct stat before {};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    ASSERT_TRUE(write({clip("1", "2", "a")}, source, list).has_value());
    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the name; the old one was not written in place";
    EXPECT_TRUE(read(list, source).has_value());

    // A link to another list: the list it points at is replaced, the link stays.
    auto other = dir / "other.json";
    writeFile(other, "other list");
    std::filesystem::create_symlink(other, dir / "link.json");
    ASSERT_TRUE(write({clip("3", "4", "b")}, source, dir / "link.json").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
    // The list behind the link now holds the single clip just written.
    EXPECT_EQ(read(other, source).value_or(std::vector<ClipSelection>{}).size(), 1u);

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".kestrova-clips-"), std::string::npos);
        ++files;
    }
    // Four names remain, video.mp4, clips.json, other.json and link.json, so no temporary file was
    // left beside them.
    EXPECT_EQ(files, 4u);
}

} // namespace
} // namespace kestrova::engine::ClipListFile
