/*
 * Tests the JSON preferences file, which stores each value tagged with its type, and the read-only
 * snapshot. The cases cover refusal of values that cannot be written faithfully, and the handling
 * of broken, oversized, FIFO and deeply nested files. They also cover delayed and coalesced saves,
 * use from many threads, save failures, crash safety when a writer is killed, file locations
 * derived from the environment, and the strict Base64 codec. Preferences loads its file when
 * constructed and saves after the delay in its options, on flush, or when destroyed. A broken file
 * it loaded is moved to a .broken name only at its first save, while PreferencesSnapshot reads a
 * file once and never writes it.
 */
#include "presets_model/preferences.h"

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <limits>
#include <random>
#include <thread>

namespace kestrova::presets {
namespace {

using namespace std::chrono_literals;
using Data = PreferenceValue::Data;

// A one-hour delay means a test only sees writes made by flush or by destruction.
Preferences::Options neverOnItsOwn() { return Preferences::Options{std::chrono::hours(1)}; }

// Builds depth copies of open followed by depth copies of close. The reserve matches the final
// size exactly.
std::string nested(int depth, std::string_view open, std::string_view close)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Wraps the integer 1 in depth single-element arrays, so a depth of 0 gives the bare integer.
PreferenceValue nestedArrays(int depth)
{
    PreferenceValue value(1);
    for (int i = 0; i < depth; ++i)
        value = PreferenceValue(PreferenceValue::Array{value});
    return value;
}

TEST(Preferences, TypedValuesSurviveAReload)
{
    test::TempDir dir;
    auto file = dir / "config/kestrova/preferences.json";
    // The list holds 2 as a string, an int, a double and one byte of data, so any loss of type
    // would show. The nested dictionary adds data with a zero byte and 0xFF.
    const PreferenceValue::Dict nested{{"flag", true}, {"bytes", Data{0x00, 0xFF, 0x10}}, {"name", "x"}};
    const PreferenceValue::Array list{PreferenceValue("2"), PreferenceValue(2), PreferenceValue(2.0),
                                      PreferenceValue(Data{'2'}), PreferenceValue(nested)};
    {
        Preferences prefs(file, neverOnItsOwn());
        EXPECT_TRUE(prefs.set("text", "2"));
        EXPECT_TRUE(prefs.set("empty", ""));
        EXPECT_TRUE(prefs.set("flag", false));
        // -(2^53 + 1) cannot be held exactly by a double, so it reads back equal only if integers
        // stay integers.
        EXPECT_TRUE(prefs.set("count", std::int64_t{-9007199254740993}));
        EXPECT_TRUE(prefs.set("max", std::numeric_limits<std::int64_t>::max()));
        EXPECT_TRUE(prefs.set("scale", 2.0));
        EXPECT_TRUE(prefs.set("fraction", 0.1));
        // Data holding a quote, a zero byte and a lone UTF-8 lead byte would be invalid as text,
        // so it must stay binary.
        EXPECT_TRUE(prefs.set("blob", Data{'{', '"', 0x00, 0xC3}));
        EXPECT_TRUE(prefs.set("emptyBlob", Data{}));
        EXPECT_TRUE(prefs.set("list", list));
        EXPECT_TRUE(prefs.set("dict", nested));
        EXPECT_TRUE(prefs.set("ünïcode key", "välue"));
        // flush returns a value on success. The block then ends, so the reload sees only what
        // reached the disk.
        ASSERT_TRUE(prefs.flush().has_value());
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file is created readable and writable only by its owner, and its new folder is open only
    // to its owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    Preferences reloaded(file, neverOnItsOwn());
    auto snapshot = PreferencesSnapshot::read(file);
    // The same checks run against the live Preferences and a snapshot, through the
    // PreferenceSource interface they share.
    for (const PreferenceSource* source : {static_cast<const PreferenceSource*>(&reloaded),
                                           static_cast<const PreferenceSource*>(&snapshot)}) {
        EXPECT_EQ(source->stringValue("text"), "2");
        EXPECT_EQ(source->intValue("text"), std::nullopt); // "2" stays a string
        EXPECT_EQ(source->stringValue("empty"), "");
        EXPECT_EQ(source->boolValue("flag"), false);
        EXPECT_EQ(source->intValue("count"), -9007199254740993);
        EXPECT_EQ(source->intValue("max"), std::numeric_limits<std::int64_t>::max());
        // type() tells a double from an int, which the equality check in doubleValue alone would
        // not.
        EXPECT_EQ(source->value("scale")->type(), PreferenceValue::Type::real); // 2.0 stays a double
        EXPECT_EQ(source->doubleValue("scale"), 2.0);
        EXPECT_EQ(source->doubleValue("fraction"), 0.1);
        EXPECT_EQ(source->dataValue("blob"), (Data{'{', '"', 0x00, 0xC3})); // data stays data
        EXPECT_EQ(source->stringValue("blob"), std::nullopt);
        EXPECT_EQ(source->dataValue("emptyBlob"), Data{});
        EXPECT_EQ(source->arrayValue("list"), list);
        EXPECT_EQ(source->dictValue("dict"), nested);
        EXPECT_EQ(source->stringValue("ünïcode key"), "välue");
        EXPECT_EQ(source->value("missing"), std::nullopt);
    }
    // Twelve keys, one for each set call above.
    EXPECT_EQ(reloaded.keys().size(), 12u);
    EXPECT_FALSE(reloaded.loadedBrokenFile());
}

TEST(Preferences, NonFiniteDoublesAreRefused)
{
    test::TempDir dir;
    Preferences prefs(dir / "preferences.json", neverOnItsOwn());
    // NaN, and infinity even when nested in an array, make set return false and store nothing.
    EXPECT_FALSE(prefs.set("a", std::nan("")));
    EXPECT_FALSE(prefs.set("b", PreferenceValue::Array{PreferenceValue(1.0 / 0.0 * 1.0)}));
    EXPECT_FALSE(prefs.contains("a"));
    EXPECT_FALSE(prefs.contains("b"));
}

// JSON text cannot carry such bytes; storing a changed path or name would be worse than refusing.
TEST(Preferences, TextThatIsNotUtf8IsRefusedRatherThanAltered)
{
    struct Case { const char* what; std::string key; PreferenceValue value; bool stored; };
    const std::string latin1 = "/home/a/caf\xE9";
    // Invalid UTF-8 is refused wherever it appears: in a key, a value, an array element or a
    // dictionary key. Valid multi-byte text with accents and an emoji is stored and reads back
    // equal.
    const Case cases[] = {
        {"latin-1 path", "path", PreferenceValue(latin1), false},
        {"truncated sequence", "name", PreferenceValue("caf\xC3"), false},
        {"overlong slash", "name", PreferenceValue("a\xC0\xAF"), false},
        {"surrogate", "name", PreferenceValue("\xED\xA0\x80"), false},
        {"inside an array", "list", PreferenceValue(PreferenceValue::Array{PreferenceValue("ok"), PreferenceValue(latin1)}),
         false},
        {"dictionary key", "dict", PreferenceValue(PreferenceValue::Dict{{latin1, PreferenceValue(1)}}), false},
        {"key", latin1, PreferenceValue(1), false},
        {"accents and emoji", "name", PreferenceValue("caf\xC3\xA9 \xF0\x9F\x8E\xAC"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto file = dir / "preferences.json";
        {
            Preferences prefs(file, neverOnItsOwn());
            EXPECT_EQ(prefs.set(c.key, c.value), c.stored);
            EXPECT_EQ(prefs.contains(c.key), c.stored);
            // flush succeeds even when nothing was stored.
            ASSERT_TRUE(prefs.flush().has_value());
        }
        // The snapshot confirms what reached the file: the value when it was stored, no key
        // otherwise.
        EXPECT_EQ(PreferencesSnapshot::read(file).value(c.key), c.stored ? std::optional(c.value) : std::nullopt);
    }
}

TEST(Preferences, UnparsableFileReadsEmptyAndIsMovedAsideAtFirstSave)
{
    // Empty text, truncated JSON, a top-level array, null or string, and a valid object followed
    // by trailing text all count as broken.
    const char* kBroken[] = {"", "{", "[1,2]", "null", "\"text\"", "{\"a\": {\"t\":\"int\",\"v\":1}} trailing"};
    for (const char* text : kBroken) {
        SCOPED_TRACE(text);
        test::TempDir dir;
        auto file = dir / "preferences.json";
        test::writeFile(file, text);
        {
            Preferences prefs(file, neverOnItsOwn());
            EXPECT_TRUE(prefs.loadedBrokenFile());
            EXPECT_TRUE(prefs.keys().empty());
            EXPECT_EQ(test::readFile(file), text); // untouched until something is saved
            EXPECT_FALSE(std::filesystem::exists(dir / "preferences.json.broken"));
            // This first set leads to the first save, which moves the broken text aside before the
            // new file is written.
            prefs.set("k", true);
            ASSERT_TRUE(prefs.flush().has_value());
        }
        EXPECT_EQ(test::readFile(dir / "preferences.json.broken"), text);
        EXPECT_EQ(PreferencesSnapshot::read(file).boolValue("k"), true);
    }
}

// A huge file would hold the window back while it is parsed: past the cap it is moved aside
// unread, as a broken one is, while a file of exactly the cap still loads.
TEST(Preferences, AFileOverTheSizeCapIsMovedAsideUnread)
{
    struct Case {
        std::size_t size;
        bool loads;
    };
    // kMaximumPreferencesFileSize is an inclusive limit: a file of exactly that size loads, and
    // one byte more is broken.
    for (Case c : {Case{kMaximumPreferencesFileSize, true}, Case{kMaximumPreferencesFileSize + 1, false}}) {
        SCOPED_TRACE(c.size);
        test::TempDir dir;
        auto file = dir / "preferences.json";
        {
            Preferences prefs(file, neverOnItsOwn());
            prefs.set("kept", true);
            ASSERT_TRUE(prefs.flush().has_value());
        }
        std::string text = test::readFile(file);
        // The saved file must start below the target size so that padding can reach it exactly.
        ASSERT_LT(text.size(), c.size);
        text.append(c.size - text.size(), ' '); // still a valid document
        test::writeFile(file, text);
        {
            Preferences prefs(file, neverOnItsOwn());
            EXPECT_EQ(prefs.loadedBrokenFile(), !c.loads);
            EXPECT_EQ(prefs.boolValue("kept"), c.loads ? std::optional(true) : std::nullopt);
            // A snapshot reports a failed read of the oversized file as well.
            EXPECT_EQ(PreferencesSnapshot::read(file).readFailed(), !c.loads);
            prefs.set("k", 1);
            ASSERT_TRUE(prefs.flush().has_value());
        }
        EXPECT_EQ(std::filesystem::exists(dir / "preferences.json.broken"), !c.loads);
        if (!c.loads) {
            // The moved file keeps its full padded size.
            EXPECT_EQ(std::filesystem::file_size(dir / "preferences.json.broken"), c.size);
        }
        // In both rows the new save is readable afterwards.
        EXPECT_EQ(PreferencesSnapshot::read(file).intValue("k"), 1);
    }
}

// Whatever sits at the path, a launch goes on at once: a FIFO would block a plain open until
// a writer appeared, and reading a device would never end.
TEST(Preferences, AFifoAtThePathAnswersAtOnceAndIsMovedAside)
{
    test::TempDir dir;
    // Both the current and the legacy file are FIFOs. All reads happen on another thread, so an
    // open that blocks cannot hang the test itself.
    PreferencesEnvironment environment{(dir / "cfg").string(), dir.path().string()};
    const auto file = preferencesFile(environment);
    const auto legacy = legacyPreferencesFile(environment);
    for (const auto& fifo : {file, legacy}) {
        std::filesystem::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    auto opened = std::async(std::launch::async, [&] {
        auto legacySnapshot = PreferencesSnapshot::read(legacy);
        EXPECT_TRUE(legacySnapshot.fileExisted());
        EXPECT_TRUE(legacySnapshot.readFailed());
        EXPECT_TRUE(PreferencesSnapshot::read(file).readFailed());
        Preferences prefs(file, neverOnItsOwn());
        EXPECT_TRUE(prefs.loadedBrokenFile());
        prefs.set("k", 1);
        EXPECT_TRUE(prefs.flush().has_value());
    });
    // After 60 seconds, each FIFO is opened for writing without blocking and closed at once, which
    // releases a reader stuck in open.
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Let a reader stuck in open go, so the test can end.
        for (const auto& fifo : {file, legacy})
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        FAIL() << "reading the preferences blocked on a FIFO";
    }
    struct stat st {};
    // lstat, which does not follow links, shows the FIFO itself now lies at the .broken name. The
    // new file holds the saved value.
    ASSERT_EQ(::lstat((file.string() + ".broken").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(PreferencesSnapshot::read(file).intValue("k"), 1);
    ASSERT_EQ(::lstat(legacy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)); // the legacy file is only ever read
}

// Deep nesting is refused while parsing: nothing recursive (reading, copying, writing back)
// ever walks it, and the file is kept aside as it was.
TEST(Preferences, DeeplyNestedFileIsBrokenNotAStackOverflow)
{
    // Each envelope is the typed wrapper of an array value, so every level of it adds two levels
    // of JSON nesting.
    const std::string envelope = R"({"t":"array","v":[)";
    struct Case { const char* what; std::string text; };
    // 100000 levels of arrays, objects or envelopes, and 256 plain arrays labelled just past the
    // limit, must all be refused as broken.
    const Case cases[] = {
        {"arrays", R"({"k": )" + nested(100000, "[", "]") + "}"},
        {"objects", R"({"k": )" + nested(100000, R"({"a":)", "}") + "}"},
        {"envelopes", R"({"k": )" + nested(100000, envelope, "]}") + "}"},
        {"just past the limit", R"({"k": )" + nested(256, "[", "]") + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto file = dir / "preferences.json";
        test::writeFile(file, c.text);
        // The snapshot refuses the text as well, without moving it.
        EXPECT_TRUE(PreferencesSnapshot::read(file).readFailed());
        {
            Preferences prefs(file, neverOnItsOwn());
            EXPECT_TRUE(prefs.loadedBrokenFile());
            EXPECT_FALSE(prefs.contains("k"));
            prefs.set("after", true);
            ASSERT_TRUE(prefs.flush().has_value());
        }
        // The broken text is moved aside byte for byte, and the new file reads cleanly.
        EXPECT_EQ(test::readFile(dir / "preferences.json.broken"), c.text);
        auto reread = PreferencesSnapshot::read(file);
        EXPECT_FALSE(reread.readFailed());
        EXPECT_EQ(reread.boolValue("after"), true);
    }

    // Within the file's limit a value too deep to read is kept as written; one set in memory
    // that deep is refused rather than written for no reader.
    test::TempDir dir;
    const auto file = dir / "preferences.json";
    // 70 envelopes inside the outer object make 141 levels of JSON, which the file parser accepts.
    const std::string keptText = R"({"deep": )" + nested(70, envelope, "]}") + "}";
    test::writeFile(file, keptText);
    {
        Preferences prefs(file, neverOnItsOwn());
        EXPECT_FALSE(prefs.loadedBrokenFile());
        EXPECT_TRUE(prefs.contains("deep"));
        // nestedArrays(kMaxDepth) is the deepest value set accepts; one more level is refused.
        EXPECT_FALSE(prefs.set("tooDeep", nestedArrays(PreferenceValue::kMaxDepth + 1)));
        EXPECT_TRUE(prefs.set("deepest", nestedArrays(PreferenceValue::kMaxDepth)));
        ASSERT_TRUE(prefs.flush().has_value());
    }
    auto json = nlohmann::json::parse(test::readFile(file));
    EXPECT_EQ(json["deep"], nlohmann::json::parse(keptText)["deep"]);
    // The deepest accepted value is written and reads back equal.
    EXPECT_EQ(PreferencesSnapshot::read(file).value("deepest"), nestedArrays(PreferenceValue::kMaxDepth));
    EXPECT_FALSE(json.contains("tooDeep"));
}

TEST(Preferences, EachBrokenFileIsKeptUnderItsOwnName)
{
    test::TempDir dir;
    const auto file = dir / "preferences.json";
    // Each broken file takes the first free name (.broken, then .broken-2, -3 and so on), so no
    // earlier copy is overwritten.
    const char* kTexts[] = {"first {", "second [", "third \"", "fourth"};
    for (const char* text : kTexts) {
        test::writeFile(file, text);
        Preferences prefs(file, neverOnItsOwn());
        ASSERT_TRUE(prefs.loadedBrokenFile());
        prefs.set("k", text);
        ASSERT_TRUE(prefs.flush().has_value());
    }
    EXPECT_EQ(test::readFile(dir / "preferences.json.broken"), "first {");
    EXPECT_EQ(test::readFile(dir / "preferences.json.broken-2"), "second [");
    EXPECT_EQ(test::readFile(dir / "preferences.json.broken-3"), "third \"");
    EXPECT_EQ(test::readFile(dir / "preferences.json.broken-4"), "fourth");
    // The last save holds the value set during the fourth round.
    EXPECT_EQ(PreferencesSnapshot::read(file).stringValue("k"), "fourth");
}

// A save killed before its rename leaves its temp file; the next save removes it, but never
// the temp file of a save still running (it holds a lock on it).
TEST(Preferences, TempFilesOfKilledSavesGoWithTheNextSave)
{
    test::TempDir dir;
    const auto file = dir / "preferences.json";
    // Two files have the writer's form with eight hex characters, and one of these also exists
    // with a .tmp and a .bak ending. Others differ by lock, prefix or length.
    test::writeFile(dir / ".preferences.json.tmp-0A1B2C3D", "{\"half");
    test::writeFile(dir / ".preferences.json.tmp-DEADBEEF", "{}");
    test::writeFile(dir / ".preferences.json.tmp-0A1B2C3D.tmp", "{\"half"); // as the writer names them
    test::writeFile(dir / ".preferences.json.tmp-0A1B2C3D.bak", "{}");
    test::writeFile(dir / ".preferences.json.tmp-live0000", "{}");
    test::writeFile(dir / ".other.json.tmp-0A1B2C3D", "{}");
    test::writeFile(dir / ".preferences.json.tmp-short", "{}");
    // Holding an exclusive flock on the live file makes it look like a save still running, so it
    // must survive.
    int live = ::open((dir / ".preferences.json.tmp-live0000").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    {
        Preferences prefs(file, neverOnItsOwn());
        prefs.set("k", 1);
        ASSERT_TRUE(prefs.flush().has_value());
    }
    ::close(live);
    // Only the unlocked .tmp-0A1B2C3D, .tmp-DEADBEEF and .tmp-0A1B2C3D.tmp files are gone.
    EXPECT_EQ(test::folderEntries(dir.path()),
              (std::vector<std::string>{".other.json.tmp-0A1B2C3D", ".preferences.json.tmp-0A1B2C3D.bak",
                                        ".preferences.json.tmp-live0000", ".preferences.json.tmp-short",
                                        "preferences.json"}));
}

TEST(Preferences, EntriesThisVersionCannotReadAreWrittenBackUnchanged)
{
    test::TempDir dir;
    auto file = dir / "preferences.json";
    // An unknown tag, an int tag holding text, and data that is not Base64 are each unreadable.
    // They are kept without marking the file broken.
    test::writeFile(file, R"({"future": {"t": "date", "v": 12.5},
        "bad": {"t": "int", "v": "7"},
        "badData": {"t": "data", "v": "not base64!"},
        "ok": {"t": "int", "v": 7}})");
    {
        Preferences prefs(file, neverOnItsOwn());
        EXPECT_FALSE(prefs.loadedBrokenFile());
        EXPECT_EQ(prefs.intValue("ok"), 7);
        EXPECT_EQ(prefs.value("bad"), std::nullopt);
        prefs.set("new", "x");
        // Setting a key that held an unreadable entry replaces it, while untouched unreadable
        // entries are written back unchanged.
        prefs.set("badData", Data{1});
        ASSERT_TRUE(prefs.flush().has_value());
    }
    auto json = nlohmann::json::parse(test::readFile(file));
    EXPECT_EQ(json["future"], nlohmann::json::parse(R"({"t": "date", "v": 12.5})"));
    EXPECT_EQ(json["bad"], nlohmann::json::parse(R"({"t": "int", "v": "7"})"));
    // The one byte 1 is written as the Base64 text AQ==.
    EXPECT_EQ(json["badData"], nlohmann::json::parse(R"({"t": "data", "v": "AQ=="})"));
    EXPECT_EQ(json["new"], nlohmann::json::parse(R"({"t": "string", "v": "x"})"));
    EXPECT_FALSE(std::filesystem::exists(dir / "preferences.json.broken"));
}

TEST(Preferences, ChangesAreCoalescedThenSavedWithoutAFlush)
{
    test::TempDir dir;
    auto file = dir / "preferences.json";
    {
        Preferences slow(file, neverOnItsOwn());
        slow.set("a", 1);
        std::this_thread::sleep_for(50ms);
        // With the one-hour delay, nothing has been written after 50 ms.
        EXPECT_FALSE(std::filesystem::exists(file)); // waits for its delay
    } // the destructor writes what is pending
    EXPECT_EQ(PreferencesSnapshot::read(file).intValue("a"), 1);

    // With a 20 ms delay, 100 quick sets end in a file holding the last value, with no save error
    // and no flush.
    Preferences prefs(file, Preferences::Options{20ms});
    for (int i = 0; i < 100; ++i)
        prefs.set("a", i);
    EXPECT_TRUE(test::waitUntil([&] { return PreferencesSnapshot::read(file).intValue("a") == 99; }));
    EXPECT_EQ(prefs.lastSaveError(), std::nullopt);
}

TEST(Preferences, ManyThreadsChangeItAtOnce)
{
    test::TempDir dir;
    auto file = dir / "preferences.json";
    {
        Preferences prefs(file, Preferences::Options{1ms});
        // The threads are declared after prefs, so jthread joins them before prefs is destroyed.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t) {
            // Each of the six threads sets its own key 200 times, reads a key shared by all, and
            // flushes every 50 iterations.
            threads.emplace_back([&prefs, t] {
                for (int i = 0; i < 200; ++i) {
                    prefs.set("t" + std::to_string(t), i);
                    (void)prefs.value("t0");
                    if (i % 50 == 0)
                        (void)prefs.flush();
                }
            });
        }
    }
    // After the destructor's final save, every thread's key must hold its last value, 199.
    auto snapshot = PreferencesSnapshot::read(file);
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(snapshot.intValue("t" + std::to_string(t)), 199);
}

TEST(Preferences, SaveFailureIsReportedAndNothingIsLost)
{
    test::TempDir dir;
    // A regular file where a folder should be makes creating the parent folders fail.
    test::writeFile(dir / "blocker", "a file where the folder should be");
    Preferences prefs(dir / "blocker/kestrova/preferences.json", neverOnItsOwn());
    prefs.set("a", 1);
    // flush returns the error and lastSaveError reports the same one, while the value set stays
    // readable in memory.
    auto result = prefs.flush();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(prefs.lastSaveError(), result.error());
    EXPECT_EQ(prefs.intValue("a"), 1);
}

// A writer killed at any moment leaves either no file or one that parses to a version it wrote.
// Each round kills only after the child reports its first save, at a random point of the
// saves that follow, so slow (sanitized, loaded) runs test the same thing as fast ones.
TEST(Preferences, KilledWriterAlwaysLeavesOneCompleteVersion)
{
    test::TempDir dir;
    auto file = dir / "kestrova/preferences.json";
    // A fresh seed for each run is printed, so a failing kill timing can be repeated.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::cout << "KilledWriterAlwaysLeavesOneCompleteVersion seed " << seed << std::endl;
    std::mt19937 random(seed);
    for (int round = 0; round < 25; ++round) {
        int ready[2];
        // The pipe tells the parent when the child's first save has finished.
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            Preferences prefs(file, neverOnItsOwn());
            // The child saves forever, and only the parent's SIGKILL ends it.
            for (std::int64_t i = 1;; ++i) {
                // Large enough that a write takes several calls; each version consistent in itself.
                prefs.set("version", i);
                // The payload's length and byte value both come from i, so a file mixing two
                // versions is caught. Version 5, for example, gives 200005 bytes with 5 at both
                // ends.
                prefs.set("payload", Data(200000 + static_cast<std::size_t>(i % 997), static_cast<std::uint8_t>(i)));
                prefs.set("label", "version " + std::to_string(i));
                bool saved = prefs.flush().has_value();
                if (i == 1) {
                    char result = saved ? 'y' : 'n';
                    (void)::write(ready[1], &result, 1);
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char result = 0;
        // Blocks until the child reports. A read of 0 bytes means the child died before its first
        // save.
        ssize_t got = ::read(ready[0], &result, 1);
        ::close(ready[0]);
        // Within the following saves; each takes a few milliseconds, far more when sanitized.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(got, 1) << "round " << round << ": the writer died before its first save";
        ASSERT_EQ(result, 'y') << "round " << round << ": the first save failed";

        // The first save finished before the kill, so a file must exist. It must parse whole, with
        // no unreadable entries.
        ASSERT_TRUE(std::filesystem::exists(file)) << "round " << round;
        std::string text = test::readFile(file);
        auto document = PreferencesDocument::parse(text);
        ASSERT_TRUE(document.has_value()) << "round " << round << " left " << text.size() << " bytes";
        EXPECT_TRUE(document->unreadable.empty());
        const auto& values = document->values;
        // Exactly the three keys set in one iteration, all from the same version.
        ASSERT_EQ(values.size(), 3u);
        std::int64_t version = *values.at("version").intValue();
        const Data* payload = values.at("payload").dataValue();
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->size(), 200000 + static_cast<std::size_t>(version % 997));
        EXPECT_EQ(payload->front(), static_cast<std::uint8_t>(version));
        EXPECT_EQ(payload->back(), static_cast<std::uint8_t>(version));
        EXPECT_EQ(*values.at("label").stringValue(), "version " + std::to_string(version));
    }
    // No child load in any round found a file broken enough to move aside.
    EXPECT_FALSE(std::filesystem::exists(dir / "kestrova/preferences.json.broken"));

    // What the killed saves left is gone after the next one.
    {
        Preferences prefs(file, neverOnItsOwn());
        prefs.set("label", "after");
        ASSERT_TRUE(prefs.flush().has_value());
    }
    // The next save removes what the killed saves left, so only the preferences file remains.
    EXPECT_EQ(test::folderEntries(dir / "kestrova"), std::vector<std::string>{"preferences.json"});
}

TEST(PreferencesLocation, FollowsXdgConfigHomeOnlyWhenAbsolute)
{
    // Only an absolute XDG config home is used. A relative, empty or unset one falls back to
    // .config under home, and the legacy file sits in a folder named by the legacy domain.
    struct Case { std::optional<std::string> xdg; const char* expected; const char* legacy; };
    const Case cases[] = {
        {"/x/cfg", "/x/cfg/kestrova/preferences.json", "/x/cfg/com.quenbrisol.kestrova/preferences.json"},
        {"relative/cfg", "/home/ana/.config/kestrova/preferences.json",
         "/home/ana/.config/com.quenbrisol.kestrova/preferences.json"},
        {"", "/home/ana/.config/kestrova/preferences.json", "/home/ana/.config/com.quenbrisol.kestrova/preferences.json"},
        {std::nullopt, "/home/ana/.config/kestrova/preferences.json",
         "/home/ana/.config/com.quenbrisol.kestrova/preferences.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        PreferencesEnvironment environment{c.xdg, "/home/ana"};
        EXPECT_EQ(preferencesFile(environment), c.expected);
        EXPECT_EQ(legacyPreferencesFile(environment), c.legacy);
    }
    // An explicit domain replaces the default legacy folder name.
    EXPECT_EQ(legacyPreferencesFile(PreferencesEnvironment{"/c", "/h"}, "old.domain"), "/c/old.domain/preferences.json");
}

TEST(PreferencesLocation, LegacyDomainIsReadOnly)
{
    test::TempDir dir;
    PreferencesEnvironment environment{(dir / "cfg").string(), (dir / "home").string()};
    auto legacy = legacyPreferencesFile(environment);
    // A missing legacy file reads as not existing.
    EXPECT_FALSE(PreferencesSnapshot::read(legacy).fileExisted());
    std::filesystem::create_directories(legacy.parent_path());
    const std::string text = R"({"presetOverrides": {"t": "data", "v": "e30="}, "outputMode": {"t": "string", "v": "custom"}})";
    test::writeFile(legacy, text);
    auto snapshot = PreferencesSnapshot::read(legacy);
    EXPECT_TRUE(snapshot.fileExisted());
    EXPECT_EQ(snapshot.dataValue("presetOverrides"), (Data{'{', '}'}));
    EXPECT_EQ(snapshot.stringValue("outputMode"), "custom");
    // Reading the typed entries leaves the file's text unchanged.
    EXPECT_EQ(test::readFile(legacy), text);
}

TEST(Base64, EncodesAndDecodesStrictly)
{
    struct Case { Data data; const char* text; };
    // Uses the standard alphabet with = padding. Inputs of 0 to 4 bytes cover no padding, two pads
    // and one pad.
    const Case cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"},
                          {{'f', 'o', 'o', 'b'}, "Zm9vYg=="}, {{0xFF, 0xFE, 0x00}, "//4A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encodeBase64(c.data), c.text);
        EXPECT_EQ(decodeBase64(c.text), c.data);
    }
    // Decoding refuses wrong or missing padding, data after padding, spaces, newlines, URL-safe
    // characters and a leading pad.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "=Zm9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(decodeBase64(bad), std::nullopt);
    }
}

} // namespace
} // namespace kestrova::presets
