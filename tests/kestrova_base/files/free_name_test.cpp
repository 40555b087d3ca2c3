// The one free-name picker: numbered names that always fit, the look before a claim, the
// collision rule and the bounds that end a search.
#include "kestrova_base/files/free_name.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;

TEST(FreeName, NumberedNamesKeepOursWholeAndFitTheFileSystem)
{
    // A two-byte UTF-8 sequence; the stem below is 2 + 2 × 130 = 262 bytes.
    const std::string e = "\xC3\xA9";
    std::string accented = "ab";
    for (int i = 0; i < 130; ++i)
        accented += e;
    struct Case {
        const char* title;
        // A NumberedName takes a stem, a tag and an ending: number 1 adds nothing, and from 2 on
        // "-n" goes between tag and ending.
        NumberedName names;
        std::int64_t n;
        std::string expected;
    };
    // Only the stem is shortened, to keep each name within 255 bytes: 240 bytes of stem plus
    // ".transcript.txt" (15 bytes) is 255, and with "-10" the stem drops to 237. For the accented
    // stem, 255 − 6 leaves 249 bytes; 249 − 2 is odd, so the cut would split a character and steps
    // back to 248.
    const Case cases[] = {
        {"first", {"clip", "-audio", ".m4a"}, 1, "clip-audio.m4a"},
        {"second", {"clip", "-audio", ".m4a"}, 2, "clip-audio-2.m4a"},
        {"no ending", {"clip", "-frames", ""}, 12, "clip-frames-12"},
        {"the stem gives way", {std::string(300, 'x'), ".transcript", ".txt"}, 1, std::string(240, 'x') + ".transcript.txt"},
        {"and more for a number", {std::string(300, 'x'), ".transcript", ".txt"}, 10,
         std::string(237, 'x') + ".transcript-10.txt"},
        // 2 + 2 × 130 bytes of stem; the cut falls inside an é and steps back before it.
        {"never inside a character", {accented, "-x", ".mp4"}, 1,
         accented.substr(0, 2 + 2 * 123) + "-x.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string name = c.names(c.n);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), kMaximumFileNameBytes);
    }
}

TEST(FreeName, PlainNamesOnly)
{
    struct Case {
        const char* name;
        bool plain;
    };
    // Empty, ".", ".." and any name with a slash are refused; "..mp4" is only a name starting with
    // dots and is accepted.
    const Case cases[] = {{"clip.mp4", true}, {"", false}, {".", false}, {"..", false}, {"a/b.mp4", false},
                          {"..mp4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPlainFileName(c.name), c.plain);
    }
    // An embedded NUL byte is refused too; the explicit length keeps it in the view.
    EXPECT_FALSE(isPlainFileName(std::string_view("a\0b", 3)));
}

TEST(FreeName, TheCollisionRule)
{
    // Candidate n is "name-n", so the look and claim lambdas can read the number back from offset
    // 5.
    auto candidate = [](std::int64_t n) { return "name-" + std::to_string(n); };
    // `taken` names are skipped; `raced` claims answer taken; `broken` claims fail.
    struct Case {
        const char* title;
        int taken;
        int raced;
        bool broken;
        std::optional<std::string> claimed;
    };
    // A look that reports taken only skips to the next number, while a claim answering taken
    // counts as a race. With 3 taken, names 4 to 66 are raced by claims 1 to 63 and claim 64 wins
    // name-67. A 64th raced claim ends the search with no name.
    const Case cases[] = {
        {"free at once", 0, 0, false, "name-1"},
        {"taken names do not count", 500, 0, false, "name-501"},
        {"63 races still end with a name", 3, 63, false, "name-67"},
        {"the 64th race ends the search", 0, 64, false, std::nullopt},
        {"a failed claim ends the search", 2, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        int claims = 0;
        auto claimed = claimFreeName(
            {candidate, [&](const std::string& name) { return std::stoi(name.substr(5)) <= c.taken; },
             [&](const std::string&) {
                 ++claims;
                 // A failed claim ends the search at once, even with later numbers free.
                 if (c.broken)
                     return NameClaim::failed;
                 return claims <= c.raced ? NameClaim::taken : NameClaim::claimed;
             }});
        // Reduces the result to an optional so success and failure compare against one expected
        // value.
        EXPECT_EQ(claimed ? std::optional<std::string>(*claimed) : std::nullopt, c.claimed);
    }
}

// A candidate that would leave the folder or not fit is refused before anything is claimed,
// and a folder where every name is taken ends the search instead of looking for ever.
TEST(FreeName, EverySearchEnds)
{
    struct Case {
        const char* title;
        std::function<std::string(std::int64_t)> candidate;
        bool allTaken;
        FreeNameFailure failure;
    };
    // "../escape" would leave the folder, and 256 bytes is one more than a name may have; both end
    // with invalidName before any claim. With every name taken the search gives up as exhausted.
    const Case cases[] = {
        {"leaves the folder", [](std::int64_t) { return std::string("../escape"); }, false, FreeNameFailure::invalidName},
        {"too long", [](std::int64_t) { return std::string(256, 'x'); }, false, FreeNameFailure::invalidName},
        {"everything taken", [](std::int64_t n) { return "n" + std::to_string(n); }, true, FreeNameFailure::exhausted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        int claims = 0;
        std::int64_t looks = 0;
        auto claimed = claimFreeName({c.candidate,
                                      [&](const std::string&) {
                                          ++looks;
                                          return c.allTaken;
                                      },
                                      [&](const std::string&) {
                                          ++claims;
                                          return NameClaim::claimed;
                                      }});
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error(), c.failure);
        // No case may reach the claim step.
        EXPECT_EQ(claims, 0);
        // Even the all-taken case looks at no more than kMaximumNameCandidates names.
        EXPECT_LE(looks, kMaximumNameCandidates);
    }
}

// On a real folder: the look sees files and dangling links; a name made between the look and
// the claim is left alone and the next one claimed.
TEST(FreeName, ClaimsExclusivelyInAFolder)
{
    test::TempDir dir;
    test::writeFile(dir / "clip.mp4", "theirs");
    // A dangling link under clip-2.mp4 still counts as taken, so the look skips it along with
    // clip.mp4.
    fs::create_symlink(dir / "nowhere", dir / "clip-2.mp4");
    auto folder = openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    bool raced = false;
    auto claimed = claimFreeName({NumberedName{"clip", "", ".mp4"},
                                  [&](const std::string& name) { return nameTakenAt(folder->get(), name); },
                                  [&](const std::string& name) {
                                      if (!raced) {
                                          raced = true;
                                          // On the first claim, clip-3.mp4 is created just before
                                          // the exclusive open, so the open fails with EEXIST and
                                          // answers taken.
                                          test::writeFile(dir / name, "raced");
                                      }
                                      // O_EXCL with O_NOFOLLOW creates only a new entry and never
                                      // follows a link at the name, so the dangling link's target
                                      // is never made.
                                      auto made = openAt(folder->get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
                                      if (made)
                                          return NameClaim::claimed;
                                      return made.error().code == EEXIST ? NameClaim::taken : NameClaim::failed;
                                  }});
    ASSERT_TRUE(claimed);
    // clip-4.mp4 is the first name both free at the look and won at the claim.
    EXPECT_EQ(*claimed, "clip-4.mp4");
    EXPECT_EQ(test::readFile(dir / "clip.mp4"), "theirs");
    EXPECT_EQ(test::readFile(dir / "clip-3.mp4"), "raced");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // firstUntakenName looks without claiming; clip-4.mp4 now exists, so it gives clip-5.mp4.
    EXPECT_EQ(firstUntakenName(NumberedName{"clip", "", ".mp4"},
                               [&](const std::string& name) { return nameTakenAt(folder->get(), name); }),
              "clip-5.mp4");
}

} // namespace
} // namespace kestrova::base
