// File and folder panels through the desktop's own chooser: a stand-in FileChooser portal on a
// private session bus answers, and what the panels asked it is read back. Qt's panel stands in
// only where no portal answers or the chooser fails.
#include "Kestrova/kit/file_chooser_portal.h"
#include "Kestrova/kit/file_panel.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/qt_folder_chooser.h"

#include "tests/support/artifacts.h"
#include "tests/support/file_chooser_stand_in.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using Kind = FilePanelRequest::Kind;
using nlohmann::json;

// Name of the private-bus connection. The fixture's destructor disconnects it by this name, so
// each test connects afresh.
const QString kConnection = QStringLiteral("desktop-file-chooser-test");

std::string hexOf(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// Builds file URIs the way a chooser answers with them. Every byte except '/' is percent-encoded,
// so "first clip.mp4" becomes "first%20clip.mp4", and bytes that are not UTF-8 travel unchanged.
json fileURIs(const std::vector<fs::path>& files)
{
    json uris = json::array();
    for (const auto& file : files)
        uris.push_back("file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/").toStdString());
    return uris;
}

// The open-files request that the tests share: several files, one "Videos" filter with two
// patterns, starting in `folder`. qtObjectName is what Qt's panel must carry as its object name.
FilePanelRequest videosRequest(const fs::path& folder)
{
    FilePanelRequest request;
    request.kind = Kind::openFiles;
    request.title = QStringLiteral("Add Videos");
    request.multiple = true;
    request.filterName = QStringLiteral("Videos");
    request.patterns = {QStringLiteral("*.mp4"), QStringLiteral("*.m2ts")};
    request.folder = folder;
    request.qtObjectName = QStringLiteral("addVideosPanel");
    return request;
}

class DesktopFileChooser : public ::testing::Test {
protected:
    DesktopFileChooser() : m_standIn(m_folder.path())
    {
        fs::create_directory(m_folder / "Clips");
        m_window.resize(600, 400);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // The application portal is cleared before the portal it points at is destroyed, and only then
    // is the bus connection dropped.
    ~DesktopFileChooser() override
    {
        FileChooserPortal::setApplicationPortal(nullptr);
        m_portal.reset();
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // The app's portal on the private bus, once its first look has answered.
    void usePortal()
    {
        ASSERT_FALSE(m_standIn.address().empty()) << m_standIn.output();
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_standIn.address()), kConnection);
        ASSERT_TRUE(bus.isConnected());
        m_portal = std::make_unique<FileChooserPortal>(bus, FileChooserPortal::Options{});
        // answers() stays empty until the portal's first look is done. Waiting for it to hold a
        // value means later checks see a settled true or false.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_portal->answers(Kind::openFiles).has_value(); }, 10000));
        FileChooserPortal::setApplicationPortal(m_portal.get());
    }

    void startStandIn() { ASSERT_TRUE(m_standIn.start()) << m_standIn.output(); }

    // The panel's answer lands in m_answer.
    void present(FilePanelRequest request)
    {
        // Cleared so that answered() waits for this request's answer and not the previous one.
        m_answer.reset();
        presentFilePanel(m_presenter, &m_window, std::move(request),
                         [this](std::vector<fs::path> chosen) { m_answer = std::move(chosen); });
    }

    // True once the panel's callback has run. An empty vector stands for a cancelled panel.
    bool answered(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return m_answer.has_value(); }, timeoutMs);
    }

    QFileDialog* qtPanel()
    {
        QFileDialog* panel = nullptr;
        // Polls until the presenter's current dialog is a visible QFileDialog, and returns nullptr
        // if none appears within 5 seconds.
        const bool shown = QTest::qWaitFor(
            [&] {
                panel = qobject_cast<QFileDialog*>(m_presenter.currentDialog());
                return panel && panel->isVisible();
            },
            5000);
        return shown ? panel : nullptr;
    }

    // The parent handle the portal must receive: "x11:" and the window id in lower-case hex, e.g.
    // id 0x3a00005 gives "x11:3a00005".
    std::string windowHandle() const { return "x11:" + QString::number(quint64(m_window.winId()), 16).toStdString(); }

    // Declaration order matters: m_folder is built before m_standIn, whose constructor reads
    // m_folder.path().
    test::TempDir m_folder;
    test::FileChooserStandIn m_standIn;
    QWidget m_window;
    ModalPresenter m_presenter;
    std::unique_ptr<FileChooserPortal> m_portal;
    std::optional<std::vector<fs::path>> m_answer;
};

TEST_F(DesktopFileChooser, QtsPanelOpensUntilAPortalAnswersOnTheBus)
{
    usePortal();
    EXPECT_EQ(m_portal->answers(Kind::openFiles), false);
    present(videosRequest(m_folder / "Clips"));
    QFileDialog* panel = qtPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), QStringLiteral("addVideosPanel"));
    EXPECT_EQ(panel->directory().absolutePath().toStdString(), (m_folder / "Clips").string());
    // Big enough to read names whole, as the narrowest panel allows.
    EXPECT_GE(panel->width(), 760);
    EXPECT_GE(panel->height(), 480);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(panel->grab().save(QString::fromStdString((test::artifacts() / "add-videos-qt-panel.png").string())));
    panel->reject();
    // Rejecting Qt's panel answers the caller with an empty list.
    ASSERT_TRUE(answered());
    EXPECT_TRUE(m_answer->empty());

    // The portal starting later is noticed without asking again.
    startStandIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_portal->answers(Kind::openFiles) == true; }, 10000));
    EXPECT_EQ(m_portal->answers(Kind::openFolder), true);
}

// On a desktop the bus starts the portal when first asked; elsewhere a portal that is not running
// is left alone (the portal finds no chooser without a desktop), and Qt's panel opens.
TEST(DesktopFileChooserStart, APortalTheBusCanStartCountsOnlyWhenAskedTo)
{
    for (const bool startOnDemand : {false, true}) {
        SCOPED_TRACE(startOnDemand ? "on a desktop" : "without one");
        test::TempDir folder;
        test::FileChooserStandIn standIn(folder.path(), test::FileChooserStandIn::Start::byBus);
        ASSERT_FALSE(standIn.address().empty()) << standIn.output();
        const QString connection = QStringLiteral("startable-portal-%1").arg(startOnDemand);
        {
            FileChooserPortal::Options options;
            options.startOnDemand = startOnDemand;
            // Each pass uses its own connection name, "startable-portal-0" or
            // "startable-portal-1". The portal is scoped so it is destroyed before its connection
            // is dropped.
            FileChooserPortal portal(QDBusConnection::connectToBus(QString::fromStdString(standIn.address()), connection),
                                     options);
            ASSERT_TRUE(QTest::qWaitFor([&] { return portal.answers(Kind::openFiles).has_value(); }, 10000));
            EXPECT_EQ(portal.answers(Kind::openFiles), startOnDemand) << standIn.output();
        }
        QDBusConnection::disconnectFromBus(connection);
    }
}

TEST_F(DesktopFileChooser, ChosenFilesComeBackByteForByteFromAChooserOverTheWindow)
{
    startStandIn();
    usePortal();
    // One name that is not UTF-8: its bytes reach the caller unchanged.
    const std::vector<fs::path> files{m_folder / "Clips" / "first clip.mp4",
                                      m_folder / "Clips" / std::string("caf\xE9.M2TS")};
    m_standIn.answer({{"response", 0}, {"uris", fileURIs(files)}});
    present(videosRequest(m_folder / "Clips"));
    ASSERT_TRUE(answered()) << m_standIn.output();
    EXPECT_EQ(*m_answer, files);
    // The portal answered, so no Qt panel is left open.
    EXPECT_EQ(m_presenter.currentDialog(), nullptr);

    const auto requests = m_standIn.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& asked = requests.front();
    EXPECT_EQ(asked["method"], "OpenFile");
    EXPECT_EQ(asked["parent_window"], windowHandle());
    EXPECT_EQ(asked["title"], "Add Videos");
    const json& options = asked["options"];
    EXPECT_EQ(options["multiple"], true);
    EXPECT_EQ(options["modal"], true);
    EXPECT_EQ(options["current_folder"], hexOf((m_folder / "Clips").native() + '\0'));
    // Each pattern is expected as a case-insensitive glob, so "*.mp4" becomes "*.[mM][pP]4". The
    // leading 0 marks a glob in the portal's filter tuples.
    const json filter = {"Videos", {{0, "*.[mM][pP]4"}, {0, "*.[mM]2[tT][sS]"}}};
    EXPECT_EQ(options["filters"], json::array({filter}));
    EXPECT_EQ(options["current_filter"], filter);
    // Asking for files must not set the directory option.
    EXPECT_FALSE(options.contains("directory"));
}

TEST_F(DesktopFileChooser, FoldersAndSavesAskWithTheirOwnOptions)
{
    startStandIn();
    usePortal();
    struct Case {
        const char* name;
        FilePanelRequest request;
        const char* method;
        json options; // a few the request must carry
    };
    FilePanelRequest folder;
    folder.kind = Kind::openFolder;
    folder.title = QStringLiteral("Choose a folder for converted videos");
    folder.acceptLabel = QStringLiteral("Choose");
    folder.folder = m_folder / "Clips";
    FilePanelRequest save;
    save.kind = Kind::saveFile;
    save.title = QStringLiteral("Save Clips");
    save.filterName = QStringLiteral("Clip lists");
    save.patterns = {QStringLiteral("*.txt")};
    save.folder = m_folder / "Clips";
    save.proposedName = QStringLiteral("clip clips.txt");
    // A folder is asked for through OpenFile with directory set, and a save through SaveFile with
    // the proposed name as current_name. Both start in Clips.
    const Case cases[] = {
        {"folder", folder, "OpenFile",
         {{"directory", true}, {"accept_label", "Choose"}, {"current_folder", hexOf((m_folder / "Clips").native() + '\0')}}},
        {"save", save, "SaveFile",
         {{"current_name", "clip clips.txt"}, {"current_folder", hexOf((m_folder / "Clips").native() + '\0')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chosen path is named after the case, "folder" or "save", so each answer can be told
        // apart.
        const fs::path chosen = m_folder / "Clips" / c.name;
        m_standIn.answer({{"response", 0}, {"uris", fileURIs({chosen})}});
        // Counting the requests before presenting lets the test demand exactly one new request per
        // case.
        const std::size_t before = m_standIn.requests().size();
        present(c.request);
        ASSERT_TRUE(answered()) << m_standIn.output();
        EXPECT_EQ(*m_answer, std::vector<fs::path>{chosen});
        const auto requests = m_standIn.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back()["method"], c.method);
        // Only the listed options are compared; the request may carry others.
        for (const auto& [key, value] : c.options.items())
            EXPECT_EQ(requests.back()["options"][key], value) << key;
    }
}

TEST_F(DesktopFileChooser, CancellingAnswersNothingAndOpensNoOtherPanel)
{
    startStandIn();
    usePortal();
    // Response 1 is the portal's code for a user who cancelled. The caller gets an empty list and
    // no fallback panel.
    m_standIn.answer({{"response", 1}});
    present(videosRequest(m_folder / "Clips"));
    ASSERT_TRUE(answered()) << m_standIn.output();
    EXPECT_TRUE(m_answer->empty());
    // Pending events are run, so that any fallback panel queued after the answer would show up
    // before the checks.
    QApplication::processEvents();
    EXPECT_EQ(m_presenter.currentDialog(), nullptr);
    EXPECT_EQ(m_presenter.pendingCount(), 0u);
}

TEST_F(DesktopFileChooser, AChooserThatFailsHandsOverToQtsPanel)
{
    startStandIn();
    usePortal();
    // A response of 2 and a D-Bus error reply both count as a failing chooser. Each must reopen
    // the same request in Qt's panel.
    const json failures[] = {{{"response", 2}}, {{"error", "org.freedesktop.DBus.Error.Failed"}}};
    for (const json& failure : failures) {
        SCOPED_TRACE(failure.dump());
        m_standIn.answer(failure);
        // The file must exist so that Qt's panel accepts the name typed below.
        test::writeFile(m_folder / "Clips" / "kept.mp4", "video");
        present(videosRequest(m_folder / "Clips"));
        QFileDialog* panel = qtPanel();
        ASSERT_NE(panel, nullptr) << m_standIn.output();
        // The failure itself is never passed to the caller; only the fallback panel's answer is.
        EXPECT_FALSE(m_answer.has_value());
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Add Videos"));
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->directory().absolutePath().toStdString(), (m_folder / "Clips").string());
        // Typed as a user does, then Return.
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("kept.mp4"));
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(answered());
        EXPECT_EQ(*m_answer, std::vector<fs::path>{m_folder / "Clips" / "kept.mp4"});
    }
}

TEST_F(DesktopFileChooser, TheWindowWaitsForTheChooserWhichGoesWithIt)
{
    startStandIn();
    usePortal();
    // With a null response the request stays open: the check below finds `answers` still at 0.
    m_standIn.answer({{"response", nullptr}});
    auto window = std::make_unique<QWidget>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The chooser gets its parent window through a callable, which here returns the window that is
    // destroyed later in the test.
    QtFolderChooser chooser(m_presenter, [&window] { return window.get(); });
    int answers = 0;
    std::optional<fs::path> answer;
    chooser.chooseFolder("Choose a folder for transcripts", m_folder / "Clips", [&](std::optional<fs::path> folder) {
        ++answers;
        answer = std::move(folder);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_standIn.requests().empty(); }, 10000)) << m_standIn.output();
    // Modal over its window as Qt's panel would be, though never drawn: the window takes no input.
    QDialog* standing = m_presenter.currentDialog();
    ASSERT_NE(standing, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), standing);
    EXPECT_EQ(standing->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(standing->windowHandle() && standing->windowHandle()->isExposed());
    EXPECT_EQ(answers, 0);

    // The window closing takes the chooser with it: answered as cancelled, the portal told.
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, 5000));
    EXPECT_EQ(answer, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_standIn.requests().size() == 2; }, 10000));
    EXPECT_EQ(m_standIn.requests().back()["method"], "Close");
    // Close must name the same handle_token that the OpenFile request carried in its options.
    EXPECT_EQ(m_standIn.requests().back()["handle_token"], m_standIn.requests().front()["options"]["handle_token"]);
}

} // namespace
} // namespace kestrova::app
