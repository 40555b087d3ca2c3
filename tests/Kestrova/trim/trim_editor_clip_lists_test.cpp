// Rows added and removed, chapters as clips, and clip lists saved and loaded through the real
// clip-list files for a generated 65-second video, bad lists included.
#include "tests/Kestrova/trim/trim_editor_fixture.h"

#include "converter_engine/clip_list_file.h"
#include "kestrova_base/log/sys_error.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/trim/trim_editor_test_peer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace fakes;
using engine::Trim;
using Op = TrimDiagnosticsOperation;
using Outcome = TrimDiagnosticsOutcome;
using Scope = TrimDiagnosticsScope;
using presets::TrimDiagnostics::OtherError;

// This 65-second length is used both for the generated video and for each editor's setDuration.
constexpr double kLength = 65;

// One 65-second clip for the whole suite: making it is the slow part.
class TrimEditorClipLists : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory is allocated on the heap as a static, so the single generated video
        // outlives each test's own TempDir.
        s_dir = new test::TempDir;
        s_video = test::makeClip(s_dir->path() / "talk.mp4", kLength, false, 250, "64x48");
    }
    static void TearDownTestSuite()
    {
        // The pointer is set to null after deletion so that the static is not left dangling.
        delete s_dir;
        s_dir = nullptr;
    }

    // An editor for the video, shown, its length known.
    std::unique_ptr<EditorRig> editorFor(std::vector<engine::ClipSelection> clips,
                                         ClipExportMode mode = ClipExportMode::separate)
    {
        auto request = requestFor(s_video);
        request.initialClips = std::move(clips);
        request.initialMode = mode;
        auto rig = std::make_unique<EditorRig>(request);
        // The length is set after construction, matching how the editor learns it at run time.
        rig->editor->setDuration(kLength);
        return rig;
    }

    // A list the engine itself wrote for the video, as JSON to spoil.
    nlohmann::json listJSON(const std::vector<engine::ClipSelection>& clips)
    {
        const fs::path path = dir / "made.clips.json";
        // The list is written by the real ClipListFile::write, so it starts valid for the video
        // before a case spoils it. EXPECT is used here because an ASSERT cannot return from a
        // value-returning helper.
        EXPECT_TRUE(engine::ClipListFile::write(clips, s_video, path));
        return nlohmann::json::parse(test::readFile(path));
    }

    // s_dir and s_video are shared by the whole suite, while dir is a fresh directory for each
    // test.
    static test::TempDir* s_dir;
    static fs::path s_video;
    test::TempDir dir;
};

test::TempDir* TrimEditorClipLists::s_dir = nullptr;
fs::path TrimEditorClipLists::s_video;

TEST_F(TrimEditorClipLists, SavedListsHoldWhatEachModeExports)
{
    const auto a = clip("0", "10", "A");
    const auto b = clip("20", "30", "B");
    struct Case {
        ClipExportMode mode;
        std::vector<engine::ClipSelection> rows;
        std::vector<std::tuple<std::string, std::string, std::string>> saved; // start, end, name
        // rowIDs says whether the saved ids should equal the rows' ids (true) or be new ones
        // (false).
        bool rowIDs;
    };
    // Separate mode saves the rows exactly as typed. In keep mode, 10–20 and 15–30 overlap and
    // merge into 10–30, followed by 40–50. In remove mode, cutting 10–20 from 65 s keeps 0–10 and
    // 20–65. Both of these produce six-decimal times and "Kept part N" names.
    const std::vector<Case> cases = {
        {ClipExportMode::separate, {a, b}, {{"0", "10", "A"}, {"20", "30", "B"}}, true},
        {ClipExportMode::keep,
         {clip("10", "20"), clip("15", "30"), clip("40", "50")},
         {{"10.000000", "30.000000", "Kept part 1"}, {"40.000000", "50.000000", "Kept part 2"}},
         false},
        {ClipExportMode::remove,
         {clip("10", "20")},
         {{"0.000000", "10.000000", "Kept part 1"}, {"20.000000", "65.000000", "Kept part 2"}},
         false},
    };
    for (const auto& c : cases) {
        auto rig = editorFor(c.rows, c.mode);
        TrimEditor& editor = *rig->editor;
        const auto before = TrimEditorTestPeer::snapshot(editor);
        ASSERT_TRUE(editor.canSaveClipList());
        editor.saveClipList();
        ASSERT_EQ(rig->picker.requests.size(), 1u);
        EXPECT_TRUE(rig->picker.saving[0]);
        EXPECT_EQ(rig->picker.requests[0].title, "Save clips");
        // The proposed path sits next to the video, with the video's stem followed by
        // ".clips.json".
        EXPECT_EQ(rig->picker.requests[0].proposed, s_dir->path() / "talk.clips.json");
        const fs::path target = dir / "saved.clips.json";
        // Answering the fake picker stands in for the user choosing target, which is what triggers
        // the save.
        rig->picker.answer(target);

        EXPECT_EQ(editor.fileMessage(), "Clip list saved.");
        EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before) << "saving changes no row";
        EXPECT_EQ(editor.undoStack().count(), 0);
        // The event count is the number of entries written, which can differ from the number of
        // rows.
        EXPECT_EQ(rig->diagnostics.events,
                  (std::vector<TrimEditorEvent>{{Op::clipsSave, Outcome::succeeded, editor.request().id, Scope::none,
                                                 static_cast<std::int64_t>(c.saved.size()), std::nullopt}}));
        const auto read = engine::ClipListFile::read(target, s_video);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), c.saved.size());
        for (std::size_t i = 0; i < c.saved.size(); ++i) {
            const auto& [start, end, name] = c.saved[i];
            EXPECT_EQ((*read)[i].trim, (Trim{start, end}));
            EXPECT_EQ((*read)[i].name, name);
            if (c.rowIDs)
                EXPECT_EQ((*read)[i].id, editor.clips()[i].id);
            else
                EXPECT_NE((*read)[i].id, editor.clips()[0].id);
        }
    }
}

TEST_F(TrimEditorClipLists, ARemovedRangesListLoadsBackAsSeparateKeptParts)
{
    // A remove-mode list is saved so it can be loaded into an editor that is in a different state.
    auto saver = editorFor({clip("10", "20")}, ClipExportMode::remove);
    saver->editor->saveClipList();
    const fs::path list = dir / "talk.clips.json";
    saver->picker.answer(list);
    ASSERT_EQ(saver->editor->fileMessage(), "Clip list saved.");

    auto rig = editorFor({clip("1", "2", "x"), clip("3", "4"), clip("5", "6")}, ClipExportMode::keep);
    TrimEditor& editor = *rig->editor;
    // Selection, batch following and keep mode are all set, so the test can show that loading
    // resets each of them and that undo brings them back.
    editor.selectClip(2);
    editor.setInheritBatch(true);
    const auto before = TrimEditorTestPeer::snapshot(editor);
    editor.loadClipList();
    ASSERT_EQ(rig->picker.requests.size(), 1u);
    EXPECT_FALSE(rig->picker.saving[0]);
    EXPECT_EQ(rig->picker.requests[0].title, "Load clips for this video");
    rig->picker.answer(list);

    // The file holds the two kept parts, so loading replaces the three rows, switches to separate
    // mode, selects row 0 and stops following the batch.
    ASSERT_EQ(editor.clips().size(), 2u);
    EXPECT_EQ(editor.clips()[0].name, "Kept part 1");
    EXPECT_EQ(editor.clips()[1].start, "20.000000");
    EXPECT_EQ(editor.clips()[1].end, "65.000000");
    EXPECT_EQ(editor.exportMode(), ClipExportMode::separate);
    EXPECT_EQ(editor.selected(), 0);
    EXPECT_FALSE(editor.inheritBatch());
    EXPECT_EQ(editor.fileMessage(), "Loaded 2 clips. Review them before Apply.");
    EXPECT_EQ(rig->diagnostics.events, (std::vector<TrimEditorEvent>{{Op::clipsLoad, Outcome::succeeded,
                                                                       editor.request().id, Scope::none, 2,
                                                                       std::nullopt}}));
    EXPECT_EQ(editor.undoStack().undoText(), "Load clips");
    editor.undoStack().undo();
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before)
        << "the three rows, their selection, mode and batch following";
}

TEST_F(TrimEditorClipLists, LoadedCountsSayClipOrClips)
{
    std::vector<engine::ClipSelection> many;
    // 500 entries, each 0.05 s long and 0.1 s apart, exactly fill the 500-entry limit. A count of
    // 1 uses the singular "clip".
    for (int i = 0; i < 500; ++i)
        many.push_back(clip(std::to_string(i * 0.1), std::to_string(i * 0.1 + 0.05)));
    const std::vector<std::pair<std::vector<engine::ClipSelection>, std::string>> cases = {
        {{clip("1", "2")}, "Loaded 1 clip. Review them before Apply."},
        {many, "Loaded 500 clips. Review them before Apply."},
    };
    for (const auto& [clips, message] : cases) {
        const fs::path list = dir / "list.clips.json";
        ASSERT_TRUE(engine::ClipListFile::write(clips, s_video, list));
        auto rig = editorFor({clip("", "")});
        rig->editor->loadClipList();
        rig->picker.answer(list);
        EXPECT_EQ(rig->editor->fileMessage(), message);
        EXPECT_EQ(rig->editor->clips().size(), clips.size());
    }
}

// Outside input: whatever the file holds, the editor keeps its rows and says what was wrong.
TEST_F(TrimEditorClipLists, BadListsLeaveTheEditorAsItWas)
{
    const std::string size = "Clip lists must be regular JSON files no larger than 1 MB.";
    const std::string document = "Not a supported Kestrova clip list.";
    const auto good = listJSON({clip("1", "2", "one")});
    // Each spoiled list starts from a copy of the valid JSON, so every case breaks only one thing.
    auto with = [&](const std::function<void(nlohmann::json&)>& spoil) {
        nlohmann::json copy = good;
        spoil(copy);
        return copy.dump();
    };
    // Builds a clip entry with a fresh id and the given times and name.
    auto entry = [&](const char* start, const char* end, const std::string& name) {
        return nlohmann::json{{"id", newClipID()}, {"start", start}, {"end", end}, {"name", name}};
    };
    // A million minimal entries make a text far larger than 1 MB, and the load is refused with the
    // size message.
    std::string millionClips = R"({"version": 1, "clips": [)";
    for (int i = 0; i < 1'000'000; ++i)
        millionClips += i ? R"(, {"id": "0"})" : R"({"id": "0"})";
    millionClips += "]}";
    // One entry past the 500 limit. The file is still small, so it fails as a document rather than
    // on size.
    nlohmann::json tooMany = good;
    tooMany["clips"] = nlohmann::json::array();
    for (int i = 0; i < 501; ++i)
        tooMany["clips"].push_back(entry("1", "2", ""));

    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& at)> make;
        std::string message;
        Outcome outcome = Outcome::failed;
    };
    auto text = [](std::string contents) {
        return [contents](const fs::path& at) {
            test::writeFile(at, contents);
            return at;
        };
    };
    // FIFOs, a link to one and a folder are not regular files, and a 1 MiB name pushes the file
    // past 1 MB. Source, version and shape errors are failures. Bounds that only break against
    // this video's 65 s, such as an end at 70 or a start at exactly 65, are reported as rejected
    // instead.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& at) { return at; }, base::errnoText(ENOENT)},
        {"a FIFO",
         [](const fs::path& at) {
             EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
             return at;
         },
         size},
        {"a link to a FIFO",
         [](const fs::path& at) {
             EXPECT_EQ(::mkfifo((at.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(at.string() + ".fifo", at);
             return at;
         },
         size},
        {"a folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             return at;
         },
         size},
        {"a 1 MiB field", text(with([](auto& j) { j["clips"][0]["name"] = std::string(1 << 20, 'x'); })), size},
        {"a million clips", text(millionClips), size},
        {"not JSON", text("{\"version\": 1, "), document},
        {"a wrong type", text(with([](auto& j) { j["version"] = "1"; })), document},
        {"another version", text(with([](auto& j) { j["version"] = 2; })), document},
        {"no clips", text(with([](auto& j) { j["clips"] = nlohmann::json::array(); })), document},
        {"501 clips", text(tooMany.dump()), document},
        {"another source", text(with([](auto& j) { j["source"]["name"] = "other.mp4"; })),
         "This clip list belongs to a different or changed source. Check its filename, size and modification time."},
        {"a changed source", text(with([](auto& j) { j["source"]["bytes"] = j["source"]["bytes"].template get<std::int64_t>() + 1; })),
         "This clip list belongs to a different or changed source. Check its filename, size and modification time."},
        {"an unusable time", text(with([&](auto& j) { j["clips"][0] = entry("1:75", "2", ""); })),
         "Use a finite time in SS, MM:SS or HH:MM:SS format."},
        {"an end before the start", text(with([&](auto& j) { j["clips"][0] = entry("5", "2", ""); })),
         "Clip end must be after start."},
        {"a long name", text(with([&](auto& j) { j["clips"][0] = entry("1", "2", std::string(100'000, 'n')); })),
         "Clip names must be at most 80 characters without control characters."},
        {"past this video's end", text(with([&](auto& j) { j["clips"][0] = entry("10", "70", ""); })),
         "End is after this video's length.", Outcome::rejected},
        {"starting after this video", text(with([&](auto& j) { j["clips"][0] = entry("65", "", ""); })),
         "Start must be before this video's end.", Outcome::rejected},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own path, so FIFOs, links and folders from earlier cases
        // do not collide.
        const fs::path list = c.make(dir / ("bad-" + std::to_string(++n) + ".clips.json"));
        auto rig = editorFor({clip("3", "4", "mine"), clip("5", "6")}, ClipExportMode::keep);
        TrimEditor& editor = *rig->editor;
        const auto before = TrimEditorTestPeer::snapshot(editor);
        editor.loadClipList();
        rig->picker.answer(list);
        EXPECT_EQ(editor.fileMessage(), c.message) << c.what;
        EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before) << c.what;
        EXPECT_EQ(editor.undoStack().count(), 0) << c.what;
        std::optional<presets::TrimDiagnostics::Error> error;
        // Only failed outcomes carry OtherError, and rejected ones carry no error.
        if (c.outcome == Outcome::failed)
            error = OtherError{};
        EXPECT_EQ(rig->diagnostics.events, (std::vector<TrimEditorEvent>{{Op::clipsLoad, c.outcome,
                                                                           editor.request().id, Scope::none, 0,
                                                                           error}}))
            << c.what;
    }
}

TEST_F(TrimEditorClipLists, WithoutALengthAnyWellFormedListLoads)
{
    const fs::path list = dir / "long.clips.json";
    // A 10–700 range is well formed but longer than the video. With no length set, nothing checks
    // it against the video, so it loads.
    ASSERT_TRUE(engine::ClipListFile::write({clip("10", "700")}, s_video, list));
    auto rig = editorFor({clip("", "")});
    rig->editor->setDuration(std::nullopt);
    rig->editor->loadClipList();
    rig->picker.answer(list);
    EXPECT_EQ(rig->editor->fileMessage(), "Loaded 1 clip. Review them before Apply.");
}

TEST_F(TrimEditorClipLists, SaveFailuresAndCancelledPanels)
{
    // Both the video and a link to it must be refused as targets, and a pre-existing file is used
    // to confirm that a failed save did not touch it.
    const fs::path link = dir / "link.mp4";
    fs::create_symlink(s_video, link);
    const fs::path existing = dir / "kept.clips.json";
    test::writeFile(existing, "earlier");
    const std::string overwrite = "Choose a different file. A clip list cannot replace its source video.";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {s_video, overwrite},
        {link, overwrite},
        {dir / "missing" / "x.clips.json", base::errnoText(ENOENT)},
    };
    for (const auto& [target, message] : cases) {
        auto rig = editorFor({clip("1", "2")});
        rig->editor->saveClipList();
        rig->picker.answer(target);
        EXPECT_EQ(rig->editor->fileMessage(), message) << target;
        EXPECT_EQ(rig->diagnostics.events,
                  (std::vector<TrimEditorEvent>{{Op::clipsSave, Outcome::failed, rig->editor->request().id,
                                                 Scope::none, 0, OtherError{}}}))
            << target;
    }
    // Refusing to overwrite the video leaves it intact, so its size stays above 1000 bytes.
    EXPECT_GT(fs::file_size(s_video), 1000u) << "the video is untouched";
    EXPECT_EQ(test::readFile(existing), "earlier");

    auto rig = editorFor({clip("1", "2")});
    rig->editor->saveClipList();
    // Cancelled panels leave no message and log nothing.
    rig->picker.answer(std::nullopt);
    rig->editor->loadClipList();
    rig->picker.answer(std::nullopt);
    EXPECT_FALSE(rig->editor->fileMessage());
    EXPECT_TRUE(rig->diagnostics.events.empty());

    // Saving follows what Apply would take, so batch following, an end past 65 s and visual
    // trimming each block it. Visual trimming also blocks loading, and while blocked neither call
    // opens a panel.
    rig->editor->setInheritBatch(true);
    EXPECT_FALSE(rig->editor->canSaveClipList()) << "only what Apply would take can be saved";
    rig->editor->setInheritBatch(false);
    TrimEditorTestPeer::setSelectedEndText(*rig->editor, "100");
    EXPECT_FALSE(rig->editor->canSaveClipList());
    TrimEditorTestPeer::setSelectedEndText(*rig->editor, "2");
    TrimEditorTestPeer::setTrimmingVisually(*rig->editor, true);
    EXPECT_FALSE(rig->editor->canSaveClipList());
    EXPECT_FALSE(rig->editor->canLoadClipList());
    const auto asked = rig->picker.requests.size();
    rig->editor->saveClipList();
    rig->editor->loadClipList();
    EXPECT_EQ(rig->picker.requests.size(), asked);
}

TEST_F(TrimEditorClipLists, Chapters)
{
    auto rig = editorFor({clip("1", "2", "x")}, ClipExportMode::keep);
    TrimEditor& editor = *rig->editor;
    EXPECT_FALSE(editor.canUseChapters());
    EXPECT_EQ(editor.useChaptersHelp(), "No embedded chapters available.");

    const auto before = TrimEditorTestPeer::snapshot(editor);
    // These chapters overlap (0–40 and 30–65), so the list is refused and the rows stay as they
    // were.
    editor.setChapters({{"0", "40", "Opening"}, {"30", "65", "Overlap"}});
    EXPECT_EQ(editor.useChaptersHelp(), "Replace the clip list with this file's chapters.");
    editor.loadChapterClips();
    EXPECT_EQ(editor.fileMessage(), "No usable chapter list. Chapters need finite, ordered, non-overlapping bounds "
                                    "within the source and at most 500 entries.");
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before);

    // An unnamed chapter is named from its 1-based position. Loading switches to separate mode,
    // logs nothing and can be undone in a single step.
    editor.setChapters({{"0", "40", "Opening"}, {"40", "65", std::nullopt}});
    editor.loadChapterClips();
    EXPECT_EQ(editor.fileMessage(), "Chapter clips loaded. Review them before Apply.");
    ASSERT_EQ(editor.clips().size(), 2u);
    EXPECT_EQ(editor.clips()[0].name, "Opening");
    EXPECT_EQ(editor.clips()[1].name, "Chapter 2");
    EXPECT_EQ(editor.exportMode(), ClipExportMode::separate);
    EXPECT_TRUE(rig->diagnostics.events.empty()) << "chapters log nothing";
    editor.undoStack().undo();
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before);
}

TEST(TrimEditorRows, AddingAndRemovingKeepBetweenOneAndFiveHundredRows)
{
    EditorRig rig(withClips({clip("0", "1"), clip("1", "2"), clip("2", "3")}));
    TrimEditor& editor = *rig.editor;
    const auto second = editor.clips()[1].id;
    // Removing row 0 moves its successor to the front and keeps the selection at 0.
    editor.removeClip();
    EXPECT_EQ(editor.selected(), 0);
    EXPECT_EQ(editor.clips()[0].id, second);
    editor.addClip();
    editor.selectClip(2);
    // Removing the last of three rows moves the selection back one, to 1.
    editor.removeClip();
    EXPECT_EQ(editor.selected(), 1);
    editor.removeClip();
    ASSERT_EQ(editor.clips().size(), 1u);
    EXPECT_FALSE(editor.canRemoveClip());
    editor.removeClip();
    EXPECT_EQ(editor.clips().size(), 1u) << "the last row stays";

    // Once the editor reaches 500 rows, adding stops. Adding also turns batch following off and
    // selects the new last row.
    editor.setInheritBatch(true);
    while (editor.clips().size() < 499)
        editor.addClip();
    EXPECT_TRUE(editor.canAddClip());
    editor.addClip();
    EXPECT_EQ(editor.clips().size(), 500u);
    EXPECT_EQ(editor.selected(), 499);
    EXPECT_FALSE(editor.inheritBatch());
    EXPECT_FALSE(editor.canAddClip());
    editor.addClip();
    EXPECT_EQ(editor.clips().size(), 500u);
}

TEST(TrimEditorRows, RowLabels)
{
    // A label is the 1-based index, a dot and the name. Only an empty name becomes "Untitled", so
    // a name made of spaces is kept as it is.
    EXPECT_EQ(TrimEditor::clipRowLabel(1, {"id", "", "", "Outro"}), "2. Outro");
    EXPECT_EQ(TrimEditor::clipRowLabel(0, {"id", "", "", ""}), "1. Untitled");
    EXPECT_EQ(TrimEditor::clipRowLabel(9, {"id", "", "", "  "}), "10.   ");
}

} // namespace
} // namespace kestrova::app
