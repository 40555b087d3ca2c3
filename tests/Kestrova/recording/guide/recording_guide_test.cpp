// The recording guide: its one text, the copies from the guide and from the Recording pane,
// Escape and Done, the scaled instructions, and reading without editing.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/guide/recording_guide_view.h"
#include "Kestrova/recording/guide/recording_settings_view.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/scaled_font.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <QVBoxLayout>

namespace kestrova::test {
namespace {

using app::RecordingPhase;

// Members are built in order: the store needs the temp dir, the live preferences need the store,
// and the guide reads the session, preferences and clipboard.
class RecordingGuideTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    app::QtClipboard clipboard;

    // The guide part sits in a plain host with a layout at 520×360; the host is shown, exposed and
    // made active, directly if activation takes over 2000 ms, so key events reach it.
    std::unique_ptr<QWidget> showGuide()
    {
        auto host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->addWidget(app::makeRecordingGuidePart(session, preferences, clipboard, host.get()));
        host->resize(520, 360);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        host->activateWindow();
        if (!QTest::qWaitForWindowActive(host.get(), 2000))
            QApplication::setActiveWindow(host.get());
        return host;
    }
    // The guide view is found among the host's descendants.
    static app::RecordingGuideView* guideIn(QWidget* host) { return host->findChild<app::RecordingGuideView*>(); }
};

// The text says the ten steps and the closing paragraphs in order, as Linux has them.
TEST_F(RecordingGuideTest, TextIsOnePlainTextOfTenStepsInOrderWithLinuxFacts)
{
    const std::string text(app::kRecordingGuideText);
    // rfind from position 0 only matches at the start, so this checks that the text begins with
    // the title line and a blank line.
    EXPECT_EQ(text.rfind("Record a screen with Kestrova\n\n", 0), 0u);
    // at moves past each step mark found, so the ten steps must appear in order, each at the start
    // of its own line.
    std::size_t at = 0;
    for (int step = 1; step <= 10; ++step) {
        const std::string mark = "\n" + std::to_string(step) + ". ";
        const std::size_t found = text.find(mark, at);
        ASSERT_NE(found, std::string::npos) << "step " << step;
        at = found + mark.size();
    }
    // Seven closing paragraphs after the steps, each after a blank line.
    std::size_t paragraphs = 0;
    // Blank lines after step 10 are counted, one for each closing paragraph.
    for (std::size_t blank = text.find("\n\n", at); blank != std::string::npos; blank = text.find("\n\n", blank + 2))
        ++paragraphs;
    EXPECT_EQ(paragraphs, 7u);
    // The text is long, ends with a newline and has no carriage returns.
    EXPECT_GT(text.size(), 6000u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Facts true of Linux must be present; terms of another desktop must not.
    for (const char* linux : {"Ctrl+Shift+R", "no permission prompt", "screen-sharing dialog", "tray icon",
                              "\"Remove reminder\" only dismisses the notice and deletes nothing"})
        EXPECT_NE(text.find(linux), std::string::npos) << linux;
    for (const char* other : {"macOS", "Command-", "Finder", "System Settings", "menu-bar"})
        EXPECT_EQ(text.find(other), std::string::npos) << other;
}

// Both copy buttons put the same text on the clipboard and replace whatever it held.
TEST_F(RecordingGuideTest, GuideAndPaneCopyTheIdenticalTextReplacingTheClipboard)
{
    auto host = showGuide();
    // An image is put on the clipboard first, so the copy must replace it instead of adding text
    // beside it.
    auto* image = new QMimeData();
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(image);
    QTest::mouseClick(guideIn(host.get())->copyButton(), Qt::LeftButton);
    const QString fromGuide = QGuiApplication::clipboard()->text();
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());

    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    // The settings pane is built on its own with a manual executor and the same clipboard wrapper
    // as the guide.
    app::RecordingSettingsView pane({.session = &session,
                                     .preferences = &preferences,
                                     .executor = std::make_shared<app::ManualExecutor>(),
                                     .clipboard = &clipboard});
    QTest::mouseClick(pane.copyInstructionsButton(), Qt::LeftButton);
    const QString fromPane = QGuiApplication::clipboard()->text();

    // Both copies equal the guide text exactly, read as UTF-8.
    EXPECT_EQ(fromGuide, QString::fromUtf8(app::kRecordingGuideText.data(),
                                           static_cast<qsizetype>(app::kRecordingGuideText.size())));
    EXPECT_EQ(fromPane, fromGuide);
}

// Escape presses Done in every phase but the countdown; Done always closes.
TEST_F(RecordingGuideTest, EscapeClosesOnlyOutsideTheCountdownAndDoneAlways)
{
    struct Case {
        RecordingPhase phase;
        bool escapeCloses;
    };
    for (const Case& c : {Case{RecordingPhase::idle, true}, Case{RecordingPhase::countdown, false},
                          Case{RecordingPhase::recording, true}}) {
        SCOPED_TRACE(std::string(app::rawValue(c.phase)));
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.showingGuide = true;
        });
        auto host = showGuide();
        app::RecordingGuideView* guide = guideIn(host.get());
        // Whether Escape closes the guide follows the phase.
        EXPECT_EQ(guide->closeOnEscape(), c.escapeCloses);
        guide->instructions()->setFocus();
        QTest::keyClick(guide->instructions(), Qt::Key_Escape);
        // A shortcut presses the button at once and clicks it when the press has shown.
        EXPECT_EQ(guide->doneButton()->isDown(), c.escapeCloses);
        // The click comes after the press has shown, so the session change is waited for.
        if (c.escapeCloses) {
            EXPECT_TRUE(waitUntil([&] {
                QApplication::processEvents();
                return !session.state().showingGuide;
            }));
        }
        EXPECT_EQ(session.state().showingGuide, !c.escapeCloses);

        // The guide is reopened on the session to check that Done closes it at once in each phase.
        session.change([](auto& s) { s.showingGuide = true; });
        QTest::mouseClick(guide->doneButton(), Qt::LeftButton);
        EXPECT_FALSE(session.state().showingGuide);
    }
    // The guide follows the session: a countdown starting takes Escape away from it.
    session.change([](auto& s) { s.phase = RecordingPhase::idle; });
    auto host = showGuide();
    // Starting a countdown under a guide already shown turns off its Escape.
    session.change([](auto& s) { s.phase = RecordingPhase::countdown; });
    EXPECT_FALSE(guideIn(host.get())->closeOnEscape());
}

// At 1.5 the instructions are 270 points high in 19.5-point type; at 1.0 180 in 13.
TEST_F(RecordingGuideTest, InstructionsFollowTheInterfaceScale)
{
    auto host = showGuide();
    app::RecordingInstructionsView* instructions = guideIn(host.get())->instructions();
    EXPECT_EQ(instructions->height(), 180);
    EXPECT_EQ(instructions->font().pointSizeF(), app::scaledFont({.size = 13}, 1.0).pointSizeF());
    preferences.set(std::string(app::kUIScaleKey), 1.5);
    QApplication::processEvents();
    // 180 at 1.0 becomes 180 × 1.5 = 270 at 1.5; the type is 13 × 1.5 = 19.5, whose point size is
    // 0.75 of that, 14.625.
    EXPECT_EQ(instructions->height(), 270);
    EXPECT_DOUBLE_EQ(instructions->font().pointSizeF(), 19.5 * 0.75);
    EXPECT_EQ(instructions->font(), app::scaledFont({.size = 19.5}, 1.0));
}

// The instructions can be selected and copied with the standard command, never edited.
TEST_F(RecordingGuideTest, InstructionsAreSelectableAndNotEditable)
{
    auto host = showGuide();
    app::RecordingInstructionsView* instructions = guideIn(host.get())->instructions();
    EXPECT_EQ(instructions->accessibleName(), QStringLiteral("Recording instructions"));
    instructions->setFocus();
    // Typing and Backspace must leave the text unchanged.
    QTest::keyClicks(instructions, QStringLiteral("typed"));
    QTest::keyClick(instructions, Qt::Key_Backspace);
    EXPECT_EQ(instructions->toPlainText(), QString::fromUtf8(app::kRecordingGuideText.data(),
                                                             static_cast<qsizetype>(app::kRecordingGuideText.size())));
    // The selection runs from the start to the end of the first line, so Ctrl+C copies only the
    // title line.
    QTextCursor cursor = instructions->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    instructions->setTextCursor(cursor);
    QTest::keyClick(instructions, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Record a screen with Kestrova"));
    // A later refresh keeps the selection: the text is the same.
    instructions->refreshText(1.0);
    EXPECT_EQ(instructions->textCursor().selectedText(), QStringLiteral("Record a screen with Kestrova"));

    // The guide's rendering is saved for inspection.
    guideIn(host.get())->grab().save(
        QString::fromStdString((artifacts() / "recording_guide.png").string()));
}

} // namespace
} // namespace kestrova::test
