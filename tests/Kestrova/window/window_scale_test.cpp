// A live change of the interface scale: the window lays itself out again in both directions,
// with whole chips, no control over another, and icons at the new size. Leaves pictures of
// the window at 1.0, 1.5 and 2.0 in artifacts/.
#include "tests/Kestrova/window/window_fixture.h"
#include "Kestrova/shell/drop_zone.h"
#include "tests/support/artifacts.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/shell/queue_list_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

namespace kestrova::app::window_test {
namespace {

using test::artifacts;

QRect inWindow(const QWidget* widget, const QWidget* window)
{
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

class WindowScaleTest : public WindowFixture {
protected:
    void setScale(double scale)
    {
        ASSERT_TRUE(preferences.set(std::string(kUIScaleKey), scale));
        // The restyle waits for every widget's new font.
        QTest::qWait(50);
    }

    std::vector<const QWidget*> column() const
    {
        return {view->findChild<QWidget*>(QStringLiteral("actionChooser")),
                view->findChild<QWidget*>(QStringLiteral("batchTrimBar")), view->dropZone(),
                view->findChild<QWidget*>(QStringLiteral("convertRow")), view->queueList()};
    }

    bool settled() const
    {
        for (QPushButton* chip : view->findChildren<QPushButton*>(QStringLiteral("actionChip")))
            if (chip->height() < chip->sizeHint().height() || chip->visibleRegion().boundingRect() != chip->rect())
                return false;
        const auto sections = column();
        for (std::size_t i = 0; i + 1 < sections.size(); ++i)
            if (inWindow(sections[i], view.get()).bottom() > inWindow(sections[i + 1], view.get()).top())
                return false;
        return true;
    }

    // No clipped chip, and the column's sections one under the other without overlap, once
    // the layout has settled (it takes a few turns of the event loop).
    void expectWholeLayout(double scale)
    {
        SCOPED_TRACE(scale);
        static_cast<void>(QTest::qWaitFor([this] { return settled(); }, 3000));
        for (QPushButton* chip : view->findChildren<QPushButton*>(QStringLiteral("actionChip"))) {
            SCOPED_TRACE(chip->text().toStdString());
            EXPECT_GE(chip->height(), chip->sizeHint().height());
            EXPECT_EQ(chip->visibleRegion().boundingRect(), chip->rect());
        }
        const QWidget* window = view.get();
        const auto column = this->column();
        for (std::size_t i = 0; i + 1 < column.size(); ++i) {
            ASSERT_TRUE(column[i] && column[i + 1]);
            SCOPED_TRACE(column[i]->objectName().toStdString() + " above " + column[i + 1]->objectName().toStdString());
            EXPECT_LE(inWindow(column[i], window).bottom(), inWindow(column[i + 1], window).top());
        }
        auto* convert = view->findChild<QPushButton*>(QStringLiteral("convertButton"));
        EXPECT_GE(convert->height(), convert->sizeHint().height());
        EXPECT_DOUBLE_EQ(convert->font().pointSizeF(), 13 * scale * 0.75) << "the button's text scales too";
        // Every toolbar button stays on the bar, none behind the overflow arrow.
        for (QAction* action : view->toolBar()->actions())
            EXPECT_TRUE(view->toolBar()->widgetForAction(action)->isVisible()) << action->text().toStdString();
        EXPECT_EQ(view->toolBar()->iconSize(), QSize(scaledMetric(16, scale), scaledMetric(16, scale)));
    }

    void picture(double scale)
    {
        const QString file = QString::fromStdString(
            (artifacts() / ("window-scale-" + std::to_string(static_cast<int>(scale * 100)) + ".png")).string());
        EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
    }
};

TEST_F(WindowScaleTest, ALiveChangeLaysTheWindowOutAgainBothWays)
{
    view->resize(1100, 1000);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->handleDroppedURLs(makeVideos("scale", 3));
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    QTest::qWait(30);
    expectWholeLayout(1.0);
    // Up, all the way, and back down: each step as a running app sees it.
    for (double scale : {1.5, 2.0, 1.0, 2.0, 1.5}) {
        setScale(scale);
        // A window as large as the content asks for, as the main window gives it.
        view->resize(view->size().expandedTo(view->minimumSizeHint()));
        QTest::qWait(30);
        expectWholeLayout(scale);
    }
    for (double scale : {1.0, 1.5, 2.0}) {
        setScale(scale);
        view->resize(view->size().expandedTo(view->minimumSizeHint()));
        static_cast<void>(QTest::qWaitFor([this] { return settled(); }, 3000));
        picture(scale);
    }
}

} // namespace
} // namespace kestrova::app::window_test
