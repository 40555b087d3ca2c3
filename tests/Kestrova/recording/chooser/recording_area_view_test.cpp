// The area selector on a real display (Xvfb): mouse gestures through QTest with the line each
// one logs, handle precedence, a move kept inside the canvas, the typed fields and the check
// on confirming, the keys, repaints limited to what changed, and a screenshot.
#include "Kestrova/recording/chooser/recording_area_canvas.h"
#include "Kestrova/recording/chooser/recording_area_view.h"
#include "Kestrova/kit/live_preferences.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace kestrova::test {
namespace {

using app::RecordingRect;

// Collects the rectangles the canvas repaints.
class PaintWatch final : public QObject {
public:
    // Holds the region of each paint event the canvas receives, in order.
    std::vector<QRegion> painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region());
        // Returning false lets every paint event through to the canvas unchanged.
        return false;
    }
};

// host owns the view as its Qt child, and view is a plain pointer to it. The view's logger sends
// each line through router to sink, where lastLog reads it.
class RecordingAreaViewTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    QWidget host;
    app::RecordingAreaView* view = nullptr;
    std::vector<RecordingRect> chosen;
    int cancels = 0;

    void make(RecordingRect initial = {256, 200, 768, 400})
    {
        router.addSink(sink);
        // As the area panel is: the dimming is drawn over whatever lies beneath.
        host.setAttribute(Qt::WA_TranslucentBackground);
        // The host matches the canvas size given to the view, so widget coordinates equal canvas
        // points.
        host.resize(1280, 800);
        view = new app::RecordingAreaView(
            {1280, 800}, initial,
            {.onCancel = [this] { ++cancels; }, .onChoose = [this](RecordingRect rect) { chosen.push_back(rect); }},
            preferences, base::Logger("com.kestrova.app", "recording", &router), &host);
        view->setGeometry(host.rect());
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.activateWindow();
        // If no window manager activates the host within two seconds, it is made active directly
        // so key clicks reach the fields.
        if (!QTest::qWaitForWindowActive(&host, 2000))
            QApplication::setActiveWindow(&host);
    }
    QWidget* canvas() const { return view->canvas(); }
    RecordingRect rect() const { return view->selection().rect(); }
    // Moves are spread evenly along the line. From 150,150 to 190,170 with 4 steps they go to
    // 160,155, 170,160, 180,165 and 190,170, then the button is released at the end point.
    void drag(QPoint from, QPoint to, int steps = 4)
    {
        QTest::mousePress(canvas(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= steps; ++step)
            QTest::mouseMove(canvas(), from + (to - from) * step / steps);
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, to);
    }
    std::string lastLog() const
    {
        const auto messages = sink->messages();
        // No log line yet gives an empty string.
        return messages.empty() ? std::string() : messages.back();
    }
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    void type(const char* field, const QString& text)
    {
        auto* edit = find<QLineEdit>(field);
        edit->setFocus();
        // Selecting all makes the typed text replace the field, and the Tab that follows leaves
        // the field, after which the tests read the changed rectangle.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
};

TEST_F(RecordingAreaViewTest, GesturesEditTheRectangleAndLogWhatTheyDid)
{
    make();
    const RecordingRect initial = rect();

    // The gesture moves 2 × 1 points, so it counts as a click, and the log reports the unchanged
    // 768 width.
    drag({100, 100}, {102, 101});
    EXPECT_EQ(rect(), initial) << "less than 3 points is a click";
    EXPECT_TRUE(lastLog().starts_with("area gesture: kind=click outcome=unchanged width=768")) << lastLog();
    EXPECT_TRUE(lastLog().ends_with("canvasWidth=1280.000000 canvasHeight=800.000000")) << lastLog();

    // This draws a new rectangle only 10 points wide, which is rolled back to the initial one.
    drag({100, 100}, {110, 300});
    EXPECT_EQ(rect(), initial) << "a new rectangle 10 points wide is undone";
    EXPECT_TRUE(lastLog().starts_with("area gesture: kind=draw outcome=rolledBack width=768")) << lastLog();

    drag({300, 700}, {100, 650});
    // From 300,700 to 100,650, the rectangle starts at the smaller x and y (100,650) and is 200 ×
    // 50.
    EXPECT_EQ(rect(), (RecordingRect{100, 650, 200, 50})) << "drawn from the press point, either way";
    EXPECT_TRUE(lastLog().starts_with("area gesture: kind=draw outcome=applied width=200")) << lastLog();
}

TEST_F(RecordingAreaViewTest, CornerHandlesWinOverMovingAndResizeAroundTheOppositeCorner)
{
    make({400, 300, 600, 400});
    // Inside the rectangle and inside the top-left handle's square (28 points across).
    drag({410, 310}, {1100, 800});
    EXPECT_EQ(rect(), (RecordingRect{1000, 700, 100, 100})) << "past the fixed corner the rectangle flips";
    EXPECT_TRUE(lastLog().starts_with("area gesture: kind=resize outcome=applied width=100")) << lastLog();

    // Inside, away from the handles: a move, stopped at the canvas's edges.
    drag({1050, 750}, {1270, -300});
    // The move is 220,−1050 from 1000,700, which would end at 1220,−350; it stops at x = 1280 −
    // 100 = 1180 and y = 0.
    EXPECT_EQ(rect(), (RecordingRect{1180, 0, 100, 100}));
    EXPECT_TRUE(lastLog().starts_with("area gesture: kind=move outcome=applied")) << lastLog();
}

TEST_F(RecordingAreaViewTest, MovingARectanglePartlyOutsideFirstShrinksItToItsVisiblePart)
{
    make({1180, 100, 300, 200});
    // The rectangle spans 1180..1480, so it is cut to its visible 100 points at 1180 first; moving
    // it 100 left then gives x 1080.
    drag({1200, 200}, {1100, 200});
    EXPECT_EQ(rect(), (RecordingRect{1080, 100, 100, 200}));
}

TEST(RecordingAreaHandlesTest, ReachAndDrawnSideFollowTheShorterSide)
{
    struct Case {
        QRectF rect;
        double reach;
        double drawn;
    };
    // The 30 × 300 case has reach 20 and drawn side 15, and the 600 × 400 case has 28 and 16.
    // Handle 0 is centred on the top-left corner and handle 3 on the bottom-right.
    for (const Case& c : {Case{{0, 0, 30, 300}, 20, 15}, Case{{0, 0, 600, 400}, 28, 16}}) {
        const auto handles = app::recordingAreaHandles(c.rect);
        ASSERT_TRUE(handles);
        EXPECT_EQ((*handles)[0], QRectF(-c.reach / 2, -c.reach / 2, c.reach, c.reach));
        EXPECT_EQ((*handles)[3].center(), c.rect.bottomRight());
        EXPECT_EQ(app::recordingAreaHandleSide(c.rect), c.drawn);
    }
    // A zero or infinite side gives no handles at all.
    EXPECT_FALSE(app::recordingAreaHandles(QRectF(0, 0, 0, 40)));
    EXPECT_FALSE(app::recordingAreaHandles(QRectF(0, 0, qInf(), 40)));
}

TEST_F(RecordingAreaViewTest, TypedSizesAreCheckedOnConfirmingAndTheMessageClearsOnAChange)
{
    make();
    // A width of 10 is written straight into the selection. Confirming then rejects it, shows the
    // message and chooses nothing.
    type("recording.area.width", "10");
    EXPECT_EQ(rect().width, 10) << "a typed value is written as it stands";
    find<QPushButton>("recording.area.confirm")->click();
    EXPECT_TRUE(chosen.empty());
    auto* error = find<QLabel>("recording.area.error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "Choose an area at least 16 \u00D7 16 points inside one display.");

    // Width 20 passes; the chosen rectangle keeps the other values of the initial 256,200,768,400.
    type("recording.area.width", "20");
    EXPECT_FALSE(error->isVisible()) << "the change clears the message";
    find<QPushButton>("recording.area.confirm")->click();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.back(), (RecordingRect{256, 200, 20, 400}));

    // Past the right edge: handed on clipped; the selection keeps what was typed.
    type("recording.area.x", "1200");
    // x 1200 with width 300 reaches 1500. Return in the y field confirms, and the rectangle handed
    // on is cut at 1280, so its width is 80.
    type("recording.area.width", "300");
    QTest::keyClick(find<QLineEdit>("recording.area.y"), Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen.back(), (RecordingRect{1200, 200, 80, 400}));
    EXPECT_EQ(rect().width, 300);

    // x 1400 lies past the display's right edge at 1280, so confirming is refused and the message
    // shows.
    type("recording.area.x", "1400");
    QTest::keyClick(find<QLineEdit>("recording.area.x"), Qt::Key_Return);
    EXPECT_EQ(chosen.size(), 2u) << "wholly outside the display";
    EXPECT_TRUE(error->isVisible());

    // Escape from a field and the cancel button each call onCancel once.
    QTest::keyClick(find<QLineEdit>("recording.area.x"), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    find<QPushButton>("recording.area.cancel")->click();
    EXPECT_EQ(cancels, 2);
}

TEST_F(RecordingAreaViewTest, FieldsFollowTheCanvasAndAChangeRepaintsOnlyAroundTheRectangle)
{
    make({100, 100, 200, 150});
    PaintWatch watch;
    canvas()->installEventFilter(&watch);
    // The drag moves the rectangle by 40,20, from 100,100 to 140,120, and the fields show the new
    // position.
    drag({150, 150}, {190, 170});
    QApplication::processEvents();
    EXPECT_EQ(find<QLineEdit>("recording.area.x")->text(), QStringLiteral("140"));
    EXPECT_EQ(find<QLineEdit>("recording.area.y")->text(), QStringLiteral("120"));
    ASSERT_FALSE(watch.painted.empty());
    for (const QRegion& painted : watch.painted) {
        long area = 0;
        for (const QRect& part : painted)
            area += static_cast<long>(part.width()) * part.height();
        // The rectangles' outlines with the handles' margin, and the card's fields beneath.
        EXPECT_LT(area, 1280L * 800 / 4) << "no full repaint of the dimmed display";
    }

    // A large rectangle moved a little repaints thin bands, not its whole inside.
    auto* area = static_cast<app::RecordingAreaCanvas*>(canvas());
    // The rectangle moves by 4,2. The region must stay under a fifth of 1000 × 600 (120000), hold
    // the old top-left 100,100 and the new bottom-right 1104,702, and leave out the centre
    // 600,400.
    const QRegion moved = area->dirtyRegion({100, 100, 1000, 600}, {104, 102, 1000, 600});
    long movedArea = 0;
    for (const QRect& part : moved)
        movedArea += static_cast<long>(part.width()) * part.height();
    EXPECT_LT(movedArea, 1000L * 600 / 5);
    EXPECT_TRUE(moved.contains(QPoint(100, 100)) && moved.contains(QPoint(1104, 702)));
    EXPECT_FALSE(moved.contains(QPoint(600, 400)));

    host.grab().save(QString::fromStdString((artifacts() / "recording_area_selector.png").string()));
}

// Xvfb runs no compositing manager, where a translucent window shows black instead of what
// lies beneath: the selector shows the display's picture under its dimming, and the picture
// itself inside the rectangle, on the screen as the X server shows it.
TEST_F(RecordingAreaViewTest, WithoutACompositingManagerTheDisplayShowsThroughTheDimming)
{
    // Without a compositing manager, the selector's still picture of the screen is what should
    // show beneath the dimming.
    ASSERT_FALSE(app::recordingDesktopComposites());
    const QColor colour(200, 120, 40);
    QWidget below;
    // A frameless window that bypasses the window manager and fills the screen with one known
    // colour.
    below.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setAutoFillBackground(true);
    QPalette palette = below.palette();
    palette.setColor(QPalette::Window, colour);
    below.setPalette(palette);
    below.setGeometry(0, 0, 1280, 800);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto screenColour = [screen](QPoint at) {
        QApplication::processEvents();
        // Window id 0 grabs from the whole screen, so this reads the one screen pixel at `at`
        // after pending events run.
        return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    ASSERT_TRUE(waitUntil([&] { return screenColour({40, 40}) == colour; }));

    // Placing the host at the origin keeps canvas points equal to screen positions.
    host.move(0, 0);
    make({256, 200, 768, 400});
    EXPECT_TRUE(static_cast<app::RecordingAreaCanvas*>(canvas())->hasStillPicture());
    const auto near = [](QColor got, double r, double g, double b) {
        return std::abs(got.red() - r) <= 3 && std::abs(got.green() - g) <= 3 && std::abs(got.blue() - b) <= 3;
    };
    // About 0.698 of each channel is kept under the dimming: 200,120,40 becomes about
    // 139.6,83.8,27.9, checked within 3.
    const double kept = 1 - 77.0 / 255;
    // 40,40 lies outside the rectangle 256,200,768,400, and 600,300 lies inside it.
    const QPoint outside = host.mapToGlobal(QPoint(40, 40));
    const QPoint inside = host.mapToGlobal(QPoint(600, 300));
    EXPECT_TRUE(waitUntil([&] {
        return near(screenColour(outside), colour.red() * kept, colour.green() * kept, colour.blue() * kept);
    })) << screenColour(outside).name().toStdString();
    // Inside the rectangle, the still picture shows the colour undimmed.
    EXPECT_TRUE(near(screenColour(inside), colour.red(), colour.green(), colour.blue()))
        << screenColour(inside).name().toStdString();
    screen->grabWindow(0, 0, 0, 1280, 800)
        .save(QString::fromStdString((artifacts() / "recording_area_selector_without_compositing.png").string()));
}

} // namespace
} // namespace kestrova::test
