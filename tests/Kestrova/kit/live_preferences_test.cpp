/*
 * Checks a preferences wrapper that writes through to a file-backed store and emits valueChanged
 * with the key only when a stored value really changes. Values it refuses leave the store and the
 * signal untouched. Numbers read back only from numeric values. A write from another thread
 * reaches the store at once, but its signal is delivered on the application thread.
 */
#include "Kestrova/kit/live_preferences.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <thread>

namespace kestrova::app {
namespace {

// Members are built in declaration order, so the directory exists before the store's path is
// formed, and the spy watches a wrapper that already exists.
class LivePreferencesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    QSignalSpy changes{&preferences, &LivePreferences::valueChanged};
};

TEST_F(LivePreferencesTest, AnnouncesEachRealChangeOnceByKey)
{
    ASSERT_TRUE(preferences.set("uiScale", 1.5));
    ASSERT_TRUE(preferences.set("uiScale", 1.5)); // same value: stored, not announced
    ASSERT_TRUE(preferences.set("outputMode", "askEachTime"));
    // The first remove is announced because the key was present; the second finds nothing to
    // remove, so the count stays at 3.
    preferences.remove("outputMode");
    preferences.remove("outputMode"); // already gone
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes[0][0].toString(), "uiScale");
    EXPECT_EQ(changes[1][0].toString(), "outputMode");
    EXPECT_EQ(changes[2][0].toString(), "outputMode");
    EXPECT_EQ(store.doubleValue("uiScale"), 1.5);
    EXPECT_FALSE(store.contains("outputMode"));
}

TEST_F(LivePreferencesTest, RefusedValueChangesNothingAndAnnouncesNothing)
{
    ASSERT_TRUE(preferences.set("uiScale", 1.25));
    // NaN is refused: set returns false and uiScale keeps 1.25 with no second signal.
    EXPECT_FALSE(preferences.set("uiScale", std::nan("")));
    EXPECT_FALSE(preferences.set("name", std::string("\xff\xfe")));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(preferences.numberValue("uiScale"), 1.25);
}

TEST_F(LivePreferencesTest, NumbersReadFromDoublesAndIntegersOnly)
{
    ASSERT_TRUE(preferences.set("a", 2));
    ASSERT_TRUE(preferences.set("b", 1.75));
    // The text "1.5" is stored as a string, so numberValue returns nullopt for it even though it
    // looks numeric.
    ASSERT_TRUE(preferences.set("c", "1.5"));
    EXPECT_EQ(preferences.numberValue("a"), 2.0);
    EXPECT_EQ(preferences.numberValue("b"), 1.75);
    EXPECT_EQ(preferences.numberValue("c"), std::nullopt);
    EXPECT_EQ(preferences.numberValue("missing"), std::nullopt);
}

TEST_F(LivePreferencesTest, ChangeFromAnotherThreadIsAnnouncedOnTheGuiThread)
{
    QThread* announcedOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so announcedOn records where
    // the signal was actually raised.
    QObject::connect(&preferences, &LivePreferences::valueChanged, &preferences,
                     [&](const QString&) { announcedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread writer([&] { EXPECT_TRUE(preferences.set("uiScale", 2.0)); });
    writer.join();
    // The store has the value at once; the announcement waits for the GUI thread.
    EXPECT_EQ(store.doubleValue("uiScale"), 2.0);
    // The writer thread has finished, yet nothing has been emitted; the signal waits in the event
    // queue until processEvents runs.
    EXPECT_EQ(changes.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(announcedOn, QCoreApplication::instance()->thread());
}

} // namespace
} // namespace kestrova::app
