// The source picker in the real recording panel over the fake session, on a real display
// (Xvfb): tiles and chip, a pick that loads and then presents the chooser sheet, the sheet's
// states, texts, size and choices, the panel's level after a pick, the area selector opened
// once the sheet has closed, and screenshots of the chooser and the selector.
#include "tests/Kestrova/recording/chooser/chooser_gui_fixture.h"
#include "tests/support/accessible_menu.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/recording/chooser/recording_area_canvas.h"
#include "Kestrova/recording/chooser/recording_chooser_texts.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"

#include <QAccessible>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

namespace kestrova::test {
namespace {

using app::RecordingMode;

// The tooltip a row shows when the pointer rests on it, as the text it reads; pictured with the
// row on the screen when `picture` names a file.
QString shownTip(QWidget* row, const std::string& picture = {})
{
    // The help event goes straight to the row, at its centre in both local and global coordinates,
    // so the row's own tooltip handling runs without moving the real pointer; QToolTip::text()
    // then holds whatever the row chose to show.
    QHelpEvent rest(QEvent::ToolTip, row->rect().center(), row->mapToGlobal(row->rect().center()));
    QApplication::sendEvent(row, &rest);
    // QToolTip::text() may hold rich text, so it is turned into the characters a reader would see;
    // a title that contains markup then compares as written.
    const QString shown = QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText();
    if (!picture.empty()) {
        // The grab waits up to 5000 ms for a visible tooltip window that is also exposed, since a
        // grab taken earlier would miss it.
        EXPECT_TRUE(QTest::qWaitFor([] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible() && top->windowHandle()->isExposed())
                    return true;
            return false;
        }, 5000));
        // The grabbed area reaches 20 px above and to the left of the row and 200 px right and 120
        // px below it, to take in a tip that opens beside or below the row's centre.
        const QRect around = QRect(row->mapToGlobal(QPoint()), row->size()).adjusted(-20, -20, 200, 120);
        EXPECT_TRUE(row->screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                        .save(QString::fromStdString((artifacts() / (picture + ".png")).string())));
    }
    // Hiding the tip keeps it from lingering into the next call or the next test.
    QToolTip::hideText();
    return shown;
}

TEST_F(ChooserGuiTest, TilesShowTheSelectedKindAndAreDisabledWhileNoTakeMayBegin)
{
    make();
    // Before any target exists, each of the four tiles reports itself unselected and is enabled.
    for (const char* name : {"recording.source.display", "recording.source.window", "recording.source.app",
                             "recording.source.area"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tile(name)->accessibleDescription(), QStringLiteral("Not selected"));
        EXPECT_TRUE(tile(name)->isEnabled());
    }
    EXPECT_EQ(tile("recording.source.display")->accessibleName(), QStringLiteral("Choose display to record"));
    // isVisibleTo(panel()) judges the chip against the panel, so the result holds whether or not
    // the panel window itself is on screen.
    EXPECT_FALSE(find("recording.source.menu")->isVisibleTo(panel())) << "one arrangement at a time";
    screenshot("recording_toolbar_expanded_picker");

    // Changing only the session's target moves the selected marker to the window tile and leaves
    // the app tile unselected.
    session.change([](auto& s) { s.target = app::RecordingTarget{.mode = RecordingMode::window, .windowID = 4, .title = "W"}; });
    settle();
    EXPECT_EQ(tile("recording.source.window")->accessibleDescription(), QStringLiteral("Selected"));
    EXPECT_EQ(tile("recording.source.app")->accessibleDescription(), QStringLiteral("Not selected"));

    // A pending discard confirmation is a state in which no take may begin, so the tiles are
    // disabled and a click on one must not reach chooseSource.
    session.change([](auto& s) { s.confirmation = app::RecordingConfirmation::discard; });
    settle();
    EXPECT_FALSE(tile("recording.source.area")->isEnabled());
    QTest::mouseClick(tile("recording.source.area"), Qt::LeftButton);
    settle();
    EXPECT_EQ(session.chooseSourceCalls, 0) << "a disabled tile does nothing";
}

TEST_F(ChooserGuiTest, TheCompactChipNamesTheSelectedKindAndItsItemsPick)
{
    // The compact layout is set before make(), so the panel is built with the chip in place of the
    // tiles.
    session.change([](auto& s) { s.preferences.layout = app::RecordingToolbarLayout::compact; });
    make();
    auto* chip = find<QToolButton>("recording.source.menu");
    ASSERT_TRUE(chip->isVisibleTo(panel()));
    EXPECT_FALSE(tile("recording.source.display")->isVisibleTo(panel()));
    // With no target, the chip's visible text and its accessible name are worded differently, and
    // its description says nothing is selected.
    EXPECT_EQ(chip->text(), QStringLiteral("Choose source"));
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Choose capture source"));
    EXPECT_EQ(chip->accessibleDescription(), QStringLiteral("Not selected"));
    screenshot("recording_toolbar_compact_picker");
    // A screen reader's "show menu" opens the menu, as a click does.
    EXPECT_EQ(accessibleShowMenuProblem(chip), "");

    // Once a window is the target, the chip names its kind both as its text and as its accessible
    // description.
    session.change([](auto& s) { s.target = app::RecordingTarget{.mode = RecordingMode::window, .windowID = 4, .title = "W"}; });
    settle();
    EXPECT_EQ(chip->text(), QStringLiteral("Window"));
    EXPECT_EQ(chip->accessibleDescription(), QStringLiteral("Window"));

    // The chip's menu items carry the same object names as the tiles; triggering the display item
    // takes the same path as a tile click and ends with the sheet in display mode.
    QAction* display = chip->menu()->findChild<QAction*>(QStringLiteral("recording.source.display"));
    ASSERT_TRUE(display);
    display->trigger();
    ASSERT_TRUE(waitForSheet());
    EXPECT_EQ(sheet()->mode(), RecordingMode::display);
    // Rejecting the sheet leaves no dialog open at the end of the test.
    sheet()->reject();
}

TEST_F(ChooserGuiTest, AWindowPickedInTheChooserBecomesTheTarget)
{
    // holdSourceLoad keeps the fake's load of this content pending until finishChooseSource(), so
    // the state while sources load can be checked.
    session.sourceLoad.content = twoWindows();
    make();
    session.holdSourceLoad = true;
    QTest::mouseClick(tile("recording.source.window"), Qt::LeftButton);
    settle();
    // While the load is held, the session is in the selecting phase, the other tiles are disabled
    // and the presenter shows no dialog.
    EXPECT_EQ(session.state().phase, app::RecordingPhase::selecting);
    EXPECT_FALSE(tile("recording.source.app")->isEnabled()) << "no second pick while one loads";
    EXPECT_EQ(presenter.currentDialog(), nullptr) << "the sheet waits for the sources";
    session.finishChooseSource();
    ASSERT_TRUE(waitForSheet());
    // The picker keeps the kind being chosen while the sheet is open; once the pick is made it is
    // cleared, which is checked at the end.
    EXPECT_EQ(picker()->sourceMode(), RecordingMode::window);

    auto* title = sheet()->findChild<QLabel*>(QStringLiteral("recording.source.title"));
    EXPECT_EQ(title->text(), QStringLiteral("Choose window to record"));
    auto* search = sheet()->findChild<QLineEdit*>(QStringLiteral("recording.source.search"));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search windows"));
    EXPECT_EQ(sheet()->shownTargets().size(), 2u);
    sheetScreenshot("recording_source_chooser_window");

    // Typing "cafe" keeps the window whose title has "Café", so the search ignores the accent; one
    // of the two windows remains.
    QTest::keyClicks(search, QStringLiteral("cafe"));
    ASSERT_EQ(sheet()->shownTargets().size(), 1u);
    EXPECT_EQ(sheet()->shownTargets().front().title, "Editor \u00B7 Caf\u00E9 menu");
    // The row for the remaining window; its pick below yields displayID 1 and windowID 41, the
    // first two numbers in this name.
    auto* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.window-1-41-700"));
    ASSERT_TRUE(row);
    EXPECT_EQ(shownTip(row), QStringLiteral("Editor \u00B7 Caf\u00E9 menu"));
    row->click();
    settle();
    // A window pick goes to the session directly as its selected target, title included.
    ASSERT_TRUE(session.selected);
    EXPECT_EQ(session.selected->windowID, 41u);
    EXPECT_EQ(session.selected->displayID, 1u);
    EXPECT_EQ(session.selected->title, "Editor \u00B7 Caf\u00E9 menu");
    // The sheet closes after the click rather than during it, so settle() is repeated until the
    // presenter reports no dialog; no area selector may have opened.
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return presenter.currentDialog() == nullptr;
    }));
    EXPECT_FALSE(picker()->sourceMode().has_value());
    EXPECT_EQ(controller->areaPanel(), nullptr);
}

TEST_F(ChooserGuiTest, APickThatFailsOpensNoSheetAndOnlyAMissingPermissionKeepsThePanelLow)
{
    make();
    // The panel is lowered first, so the test can tell which failed load leaves it low and which
    // raises it again.
    controller->lowerForSystemPermission();
    // A load that fails with the permission remedy opens no sheet, leaves the panel at the normal
    // level and puts the failure text into the session's error message.
    session.sourceLoad = {.content = std::nullopt, .failure = "denied", .remedy = app::RecordingSettingsRemedy::permission};
    QTest::mouseClick(tile("recording.source.display"), Qt::LeftButton);
    settle();
    EXPECT_EQ(presenter.currentDialog(), nullptr);
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::normal);
    EXPECT_EQ(session.state().errorMessage, "denied");

    // A failure with no remedy raises the panel back to floating; the call count of 2 shows that
    // the earlier failure did not stop the second click from reaching the session.
    session.sourceLoad = {.content = std::nullopt, .failure = "Screen sources could not be loaded. gone"};
    QTest::mouseClick(tile("recording.source.display"), Qt::LeftButton);
    settle();
    EXPECT_EQ(session.chooseSourceCalls, 2);
    EXPECT_EQ(presenter.currentDialog(), nullptr);
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::floating);
}

TEST_F(ChooserGuiTest, AnAreaChosenInTheSheetOpensTheSelectorOnceTheSheetHasClosed)
{
    session.sourceLoad.content = twoWindows();
    make();
    QTest::mouseClick(tile("recording.source.area"), Qt::LeftButton);
    ASSERT_TRUE(waitForSheet());
    // The area sheet has no search field, unlike the window sheet.
    EXPECT_EQ(sheet()->findChild<QLineEdit*>(QStringLiteral("recording.source.search")), nullptr);
    sheetScreenshot("recording_source_chooser_area");
    auto* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.area-1-0-0"));
    ASSERT_TRUE(row);
    row->click();
    // Picking an area row does not select anything on the session; the selector is opened only
    // after the sheet has gone.
    EXPECT_FALSE(session.selected.has_value()) << "an area goes to the selector, not to the session";
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return controller->areaPanel() != nullptr;
    }));
    EXPECT_EQ(presenter.currentDialog(), nullptr) << "never both at once";
    auto* view = controller->areaPanel()->findChild<app::RecordingAreaView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->areaPanel()));
    // The selector opens with this rectangle, and confirming without a change hands the same
    // rectangle to the session below.
    EXPECT_EQ(view->selection().rect(), (app::RecordingRect{256, 200, 768, 400}));
    // Pending paints are flushed before the grab so the saved picture shows the finished panel.
    QApplication::processEvents();
    EXPECT_TRUE(controller->areaPanel()->grab().save(
        QString::fromStdString((artifacts() / "recording_area_selector_panel.png").string())));

    // Confirm gives the session an area-mode target titled from the display it lies on.
    view->findChild<QPushButton*>(QStringLiteral("recording.area.confirm"))->click();
    settle();
    ASSERT_TRUE(session.selected);
    EXPECT_EQ(session.selected->mode, RecordingMode::area);
    EXPECT_EQ(session.selected->area, (app::RecordingRect{256, 200, 768, 400}));
    EXPECT_EQ(session.selected->title, "Area \u00B7 Main");
}

// Xvfb runs no compositing manager, so the selector opens over a still picture of the display:
// that picture is taken once the closed chooser is off the screen and the panel it covered has
// repainted. Where the chooser stood, the picture must not show the chooser. (Compared with
// the chooser's and the panel's own renderings: other tests' windows may share this display.)
TEST_F(ChooserGuiTest, TheSelectorsStillPictureIsTakenOnceTheChooserIsOffTheScreen)
{
    // The test is built on a desktop that does not composite, so it stops here if one is reported.
    ASSERT_FALSE(app::recordingDesktopComposites());
    std::vector<app::RecordingScreenPicture> taken;
    // The wrapper calls the real capture and keeps what it returned, so the test sees exactly the
    // pictures the selector received and how many times it asked.
    screenPictures = [&] {
        taken = app::recordingScreenPictures();
        return taken;
    };
    session.sourceLoad.content = twoWindows();
    make();
    QTest::mouseClick(tile("recording.source.area"), Qt::LeftButton);
    ASSERT_TRUE(waitForSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet()));
    // Four rounds of events let the sheet finish painting before its frame and rendering are kept
    // as the reference for the chooser's pixels.
    for (int pass = 0; pass < 4; ++pass)
        QApplication::processEvents();
    const QRect chooserFrame = sheet()->frameGeometry();
    const QImage chooser = sheet()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.area-1-0-0"));
    ASSERT_TRUE(row);
    row->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return controller->areaPanel() != nullptr;
    }));
    // One area pick takes exactly one picture.
    ASSERT_EQ(taken.size(), 1u);
    const QImage picture = taken[0].picture.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage beneath = panel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect panelFrame = panel()->geometry();
    // Where the chooser covered the panel, a pixel that is the chooser's and not the panel's
    // is a piece of the closed chooser.
    const QRect covered = chooserFrame.intersected(panelFrame).intersected(taken[0].geometry);
    ASSERT_FALSE(covered.isEmpty());
    long leftOver = 0;
    for (int y = covered.top(); y <= covered.bottom(); ++y)
        for (int x = covered.left(); x <= covered.right(); ++x) {
            const QRgb shown = picture.pixel(QPoint(x, y) - taken[0].geometry.topLeft());
            // A pixel counts only when it matches the chooser and differs from the panel, so
            // places where both look alike, such as a shared background, are not counted.
            leftOver += shown == chooser.pixel(QPoint(x, y) - chooserFrame.topLeft())
                        && shown != beneath.pixel(QPoint(x, y) - panelFrame.topLeft());
        }
    // Fewer than 20 such pixels are accepted as chance matches.
    EXPECT_LT(leftOver, 20) << leftOver << " pixels of the closed chooser are in the picture";
    // The part of the picture where the chooser stood is saved for inspection.
    picture.copy(chooserFrame.translated(-taken[0].geometry.topLeft()))
        .save(QString::fromStdString((artifacts() / "recording_area_selector_still_picture.png").string()));

    auto* view = controller->areaPanel()->findChild<app::RecordingAreaView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->areaPanel()));
    // The selector over its still picture, at both ends of the scale; every text of its card
    // follows a live change.
    for (const double scale : {1.0, 2.0}) {
        // The scale changes through live preferences while the selector is open; every label that
        // has a buddy, every button and every field must then be at the 13-point size scaledFont
        // gives for that scale.
        ASSERT_TRUE(preferences.set(std::string(app::kUIScaleKey), scale));
        QApplication::processEvents();
        const double points = app::scaledFont({.size = 13}, scale).pointSizeF();
        for (auto* text : view->findChildren<QLabel*>())
            if (text->buddy()) {
                EXPECT_EQ(text->font().pointSizeF(), points) << text->text().toStdString();
            }
        for (auto* button : view->findChildren<QPushButton*>())
            EXPECT_EQ(button->font().pointSizeF(), points) << button->text().toStdString();
        for (auto* field : view->findChildren<QLineEdit*>())
            EXPECT_EQ(field->font().pointSizeF(), points) << field->objectName().toStdString();
        // The file name carries the scale in percent: 1.0 gives -100 and 2.0 gives -200.
        const auto file = artifacts() / ("recording_area_selector_over_still-" + std::to_string(static_cast<int>(scale * 100)) + ".png");
        EXPECT_TRUE(controller->areaPanel()->grab().save(QString::fromStdString(file.string()))) << file;
    }
    // Cancel closes the selector with nothing selected on the session.
    view->findChild<QPushButton*>(QStringLiteral("recording.area.cancel"))->click();
    settle();
}

TEST_F(ChooserGuiTest, TheSheetFollowsTheSessionAndSaysWhyItsListIsEmpty)
{
    make();
    session.change([](auto& s) { s.phase = app::RecordingPhase::selecting; });
    // The view is built directly on chooserServices() rather than through a pick, so each change
    // to the session can be seen on it as it happens.
    app::RecordingSourceView view(chooserServices(), RecordingMode::app, {});
    view.show();
    auto* loading = view.findChild<QLabel*>(QStringLiteral("recording.source.loading"));
    // In the selecting phase the loading label shows and the empty label is hidden.
    EXPECT_TRUE(loading->isVisibleTo(&view));
    EXPECT_EQ(loading->text(), QStringLiteral("Loading screen sources\u2026"));
    auto* empty = view.findChild<QLabel*>(QStringLiteral("recording.source.empty"));
    EXPECT_FALSE(empty->isVisibleTo(&view));

    // Empty content in the idle phase hides the loading label, leaves the display picker with no
    // entries and shows the no-sources text.
    session.change([](auto& s) {
        s.phase = app::RecordingPhase::idle;
        s.content = app::RecordingShareableContent{};
    });
    EXPECT_FALSE(loading->isVisibleTo(&view));
    auto* displays = view.findChild<QComboBox*>(QStringLiteral("recording.source.displayPicker"));
    EXPECT_EQ(displays->count(), 0) << "no display, no entries";
    EXPECT_TRUE(empty->isVisibleTo(&view));
    EXPECT_EQ(empty->text(), QStringLiteral("No sources are available. Open the app or window you want to record."));

    session.change([this](auto& s) { s.content = twoWindows(); });
    // New content fills the display picker at once, while the list keeps the display chosen when
    // the view appeared.
    EXPECT_EQ(displays->count(), 1);
    EXPECT_TRUE(view.shownTargets().empty()) << "the display chosen on appearing stays";
    // Hiding and showing the view again chooses display 1 and lists its targets.
    view.hide();
    view.show();
    EXPECT_EQ(view.selectedDisplay(), 1u);
    EXPECT_EQ(view.shownTargets().size(), 1u) << "one app owns both windows";
    auto* search = view.findChild<QLineEdit*>(QStringLiteral("recording.source.search"));
    // A search with no match switches the empty text to a search hint; a search of only spaces
    // lists everything again.
    QTest::keyClicks(search, QStringLiteral("zzz"));
    EXPECT_EQ(empty->text(), QStringLiteral("No matching sources. Try another search."));
    search->setText(QStringLiteral("   "));
    EXPECT_EQ(view.shownTargets().size(), 1u);
    // Neither search adds a build.
    EXPECT_EQ(view.cache().builds(), 3) << "the search only narrows; content and display rebuild";
}

// The sheet's description line is the capture layer's where it records differently: on a
// Wayland session the desktop's dialog picks, which the line says per kind; on X11 the
// chooser's own line stays.
TEST_F(ChooserGuiTest, OnAWaylandSessionTheSheetSaysTheDesktopsDialogPicks)
{
    namespace portal = app::portal_texts;
    // Each case pairs an environment with the description line expected for each of the four
    // kinds.
    struct Case {
        base::EnvironmentMap environment;
        std::map<RecordingMode, std::string_view> lines;
    };
    const Case cases[] = {
        {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {{RecordingMode::display, portal::kDisplayDescription},
          {RecordingMode::window, portal::kWindowDescription},
          {RecordingMode::app, portal::kAppDescription},
          {RecordingMode::area, portal::kAreaDescription}}},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
         {{RecordingMode::display, app::recording_chooser_texts::modeDescription(RecordingMode::display)},
          {RecordingMode::window, app::recording_chooser_texts::modeDescription(RecordingMode::window)},
          {RecordingMode::app, app::recording_chooser_texts::modeDescription(RecordingMode::app)},
          {RecordingMode::area, app::recording_chooser_texts::modeDescription(RecordingMode::area)}}},
    };
    for (const Case& c : cases) {
        // The backend is given the environment map alone, so the session type comes from the map
        // and not from the process running the test.
        app::RecordingCaptureBackend backend({.environment = c.environment});
        auto services = chooserServices();
        // The view's description comes from the backend; in the X11 case the expected line is the
        // chooser's own modeDescription for each kind.
        services.sourceDescription = [&backend](RecordingMode mode) -> std::optional<std::string> {
            const auto line = backend.sourceDescription(mode);
            return line ? std::optional(std::string(*line)) : std::nullopt;
        };
        for (const auto& [mode, line] : c.lines) {
            // Failures are labelled with the session type and the mode's number.
            SCOPED_TRACE(c.environment.at("XDG_SESSION_TYPE") + " " + std::to_string(int(mode)));
            app::RecordingSourceView view(services, mode, {});
            auto* description = view.findChild<QLabel*>(QStringLiteral("recording.source.description"));
            ASSERT_TRUE(description);
            EXPECT_EQ(description->text().toStdString(), std::string(line));
        }
    }
}

// A title with markup in it is shown and read as written, in the row, its tooltip and by a
// screen reader.
TEST_F(ChooserGuiTest, TitlesFromOtherProgramsAreShownAsWrittenNeverAsMarkup)
{
    make();
    session.change([this](auto& s) {
        s.content = twoWindows();
        // The first window's title gets tags, an ampersand and an image tag, and each place must
        // show these characters literally.
        s.content->windows[0].title = "<b>Bold</b> & <img src=\"x\">";
    });
    app::RecordingSourceView view(chooserServices(), RecordingMode::window, {});
    view.show();
    // Active before the tip shows: a change of the active window or the focus hides a tip.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* row = view.findChild<QPushButton*>(QStringLiteral("recording.target.window-1-40-700"));
    ASSERT_TRUE(row);
    // The row's title is the app name, a middle dot, then the window title.
    const QString title = QStringLiteral("Editor \u00B7 <b>Bold</b> & <img src=\"x\">");
    EXPECT_EQ(shownTip(row, "recording_source_row_tooltip_markup_title"), title);
    EXPECT_EQ(row->accessibleName(), title);
    // A screen reader reads the title once, as the row's name: no description repeats it, in
    // the markup the tooltip needs or otherwise.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row);
    EXPECT_EQ(face->text(QAccessible::Name), title);
    EXPECT_EQ(face->text(QAccessible::Description), QString());
    bool plain = false;
    // Some label inside the row must hold exactly the title in PlainText format, so Qt does not
    // read it as rich text.
    for (QLabel* text : row->findChildren<QLabel*>())
        plain = plain || (text->text() == title && text->textFormat() == Qt::PlainText);
    EXPECT_TRUE(plain);
}

TEST_F(ChooserGuiTest, TheKeyboardPicksAKindAndARow)
{
    session.sourceLoad.content = twoWindows();
    make();
    panel()->activateWindow();
    // If the panel is not activated within 2000 ms, it is made active directly so key events reach
    // the focused widgets.
    if (!QTest::qWaitForWindowActive(panel(), 2000))
        QApplication::setActiveWindow(panel());
    QToolButton* display = tile("recording.source.display");
    // Tiles and rows must take Tab focus so a keyboard user can reach them; Space then acts as a
    // click.
    EXPECT_EQ(display->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    display->setFocus();
    QTest::keyClick(display, Qt::Key_Space);
    ASSERT_TRUE(waitForSheet());
    QWidget* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.display-1-0-0"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Space);
    settle();
    ASSERT_TRUE(session.selected);
    // A display row's title is "Display", a middle dot, then the display's name.
    EXPECT_EQ(session.selected->title, "Display \u00B7 Main");

    // Space on the same tile opens the sheet a second time.
    QTest::keyClick(display, Qt::Key_Space);
    ASSERT_TRUE(waitForSheet());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return presenter.currentDialog() == nullptr;
    })) << "Escape is the sheet's Cancel";
}

TEST_F(ChooserGuiTest, TheSheetsSizeFollowsTheScaleAndTheMainScreen)
{
    struct Case {
        double scale;
        std::optional<QSize> visible;
        QSize size;
    };
    // At scale 2 the 1440×875 screen gives 1100×775, while no known screen gives 1100×800; at
    // scale 1 that screen gives 550×460 and a 600×500 screen shrinks the sheet to 520×400.
    const Case cases[] = {{2.0, QSize(1440, 875), QSize(1100, 775)},
                          {1.0, QSize(1440, 875), QSize(550, 460)},
                          {1.0, QSize(600, 500), QSize(520, 400)},
                          {2.0, std::nullopt, QSize(1100, 800)}};
    for (const Case& c : cases)
        EXPECT_EQ(app::recordingSourceSheetSize(c.scale, c.visible), c.size) << c.scale;

    ASSERT_TRUE(preferences.set("uiScale", 2.0));
    make();
    session.change([this](auto& s) { s.content = twoWindows(); });
    app::RecordingSourceView view(chooserServices(), RecordingMode::window, {});
    // The view's size equals recordingSourceSheetSize for the current scale and main screen, is
    // fixed (minimum equals maximum), and follows a live scale change.
    EXPECT_EQ(view.size(), QSize(1100, 775));
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    ASSERT_TRUE(preferences.set("uiScale", 1.0));
    QApplication::processEvents();
    EXPECT_EQ(view.size(), QSize(550, 460));
}

} // namespace
} // namespace kestrova::test
