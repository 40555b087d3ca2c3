// Announcements reach assistive technology as the name of a label nobody sees but the
// accessible tree holds.
#include "Kestrova/trim/accessible_announcer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace kestrova::app {
namespace {

TEST(AccessibleAnnouncer, TheTextIsTheNameOfALabelInTheAccessibleTree)
{
    // The host is shown so its accessible tree exists. The label is zero-sized, so nothing appears
    // on screen, yet it must not be invisible, which would drop it from the tree. Each announce
    // replaces the name that the same interface then reports.
    QWidget host;
    host.resize(200, 100);
    host.show();
    AccessibleAnnouncer announcer(&host);
    QLabel* label = announcer.label();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->size(), QSize(0, 0)) << "nothing to see";

    announcer.announce("Clip 2, Untitled");
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(label);
    ASSERT_TRUE(spoken);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Clip 2, Untitled");
    EXPECT_FALSE(spoken->state().invisible) << "a hidden widget leaves the accessible tree";
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&host);
    ASSERT_TRUE(window);
    EXPECT_GE(window->indexOfChild(spoken), 0);

    announcer.announce("Clip 3, Outro");
    EXPECT_EQ(spoken->text(QAccessible::Name), "Clip 3, Outro");
}

} // namespace
} // namespace kestrova::app
