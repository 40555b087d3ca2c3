// The Transcription pane over a real preferences file, an in-memory key store and the local
// stand-in of the service: the key field and its buttons, the model list and its warnings, the
// transcript options, the folder choice, instructions, approvals and the consent sheet.
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/transcription_core/openrouter/in_memory_openrouter_key_store.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/settings/pane/transcription_consent_sheet.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_roster.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "presets_model/preferences.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"
#include "tests/support/artifacts.h"
#include "tests/support/screen_reader_actions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using nlohmann::json;
using openrouter::CatalogEntry;
using openrouter::CatalogSnapshot;
using test::FakeOpenRouterService;

// The model the default roster makes active. Its display name is "MAI-Transcribe 2 · Microsoft".
constexpr std::string_view kDefaultModel = "microsoft/mai-transcribe-2";

// An audio-in, transcription-out entry; such entries are offered on the speech-to-text route.
CatalogEntry sttEntry(std::string id)
{
    return {.id = std::move(id), .inputModalities = {"audio"}, .outputModalities = {"transcription"},
            .pricing = {{"prompt", "0.36"}}};
}

// A text-and-audio-in, text-out entry, used for the chat model that custom instructions need.
CatalogEntry chatEntry(std::string id)
{
    return {.id = std::move(id), .inputModalities = {"text", "audio"}, .outputModalities = {"text"},
            .pricing = {{"prompt", "0.000002"}, {"completion", "0.000008"}}};
}

// Unlike the model test's version, the single endpoint here always lists "language" as supported.
std::string endpointsBody(std::string_view id)
{
    return json{{"data",
                 {{"id", id},
                  {"architecture", {{"input_modalities", {"audio"}}, {"output_modalities", {"transcription"}}}},
                  {"endpoints", json::array({{{"supported_parameters", json{"language"}}}})}}}}
        .dump();
}

// Picks what it was told to, like a user in the panel.
class ScriptedFolderChooser final : public app::FolderChooser {
public:
    // What chooseFolder hands back to the pane.
    std::optional<std::filesystem::path> answer;
    // The prompt text the pane passed in, kept for the test to check.
    std::string message;
    // Calls done before returning, so the pane's completion runs inside the click that asked for
    // the folder. The starting folder is ignored.
    void chooseFolder(const std::string& m, const std::optional<std::filesystem::path>&, Done done) override
    {
        message = m;
        done(answer);
    }
};

class TranscriptionSettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with a fresh catalog holding the default model, a chat model and
        // whisper-1, stored before any pane reads it. One test removes it again.
        auto now = openrouter::CatalogDate::now();
        ASSERT_TRUE(openrouter::storeCatalogSnapshot(
            *m_preferences, CatalogSnapshot{now, {sttEntry(std::string(kDefaultModel)), chatEntry("openai/gpt-4o-audio-preview"),
                                                  sttEntry("openai/whisper-1")}}));
    }

    // scale becomes the pane's uiScale, and the screen height is fixed at 900 so the layout
    // doesn't depend on the display the test runs on.
    void makePane(const FakeOpenRouterService* service = nullptr, std::optional<std::string> key = std::nullopt,
                  double scale = 1.0)
    {
        m_keyStore = std::make_shared<openrouter::InMemoryOpenRouterKeyStore>(
            openrouter::InMemoryOpenRouterKeyStore::Options{.value = std::move(key)});
        openrouter::OpenRouterClient client{
            std::make_shared<openrouter::URLSessionOpenRouterTransport>(
                service ? service->baseURL() : std::string("https://") + std::string(FakeOpenRouterService::kHost),
                openrouter::URLSessionOpenRouterTransport::TestRoute{
                    service ? service->caFile() : m_dir / "no-ca.pem",
                    service ? service->connectTo() : std::string("127.0.0.1:1")}),
            {}};
        // A single attempt, so failing requests answer at once with no retries.
        client.retry.maxAttempts = 1;
        // The model reads the same shared preferences the pane gets as destinationDefaults, so
        // model and pane see each other's writes.
        m_model = std::make_unique<TranscriptionSettingsModel>(TranscriptionSettingsModel::Services{
            .keyStore = m_keyStore, .client = client, .catalog = nullptr, .defaults = m_preferences.get(),
            .executor = &m_executor});
        m_window = std::make_unique<QWidget>();
        // The pane is created with the window as its Qt parent, so the window deletes it. m_pane
        // must not be used after m_window is reset.
        m_pane = new TranscriptionSettingsPane({.model = m_model.get(),
                                                .destinationDefaults = m_preferences,
                                                .executor = &m_executor,
                                                .presenter = &m_presenter,
                                                .folderChooser = m_chooser,
                                                .makeBookmark = {},
                                                .uiScale = scale,
                                                .screenHeight = 900},
                                               m_window.get());
        // Waiting for the window to be exposed and then for idle lets the work the pane starts on
        // appearance finish before any checks.
        m_window->resize(m_pane->size());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        waitIdle();
    }

    void waitIdle()
    {
        // This also waits for the pane's folder availability check, which workInFlight doesn't
        // count.
        ASSERT_TRUE(test::waitUntil([this] {
            QApplication::processEvents();
            return m_model->workInFlight() == 0 && !m_pane->availabilityCheckRunning();
        }));
        // One more pass delivers the UI updates posted by the last completion.
        QApplication::processEvents();
    }

    template <typename T>
    T* find(const char* name) const
    {
        // A missing widget is reported by name as a test failure, and nullptr is still returned to
        // the caller.
        auto* widget = m_pane->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void screenshot(QWidget* widget, const std::string& name)
    {
        // Pending layout and paint events run first, so the image shows the latest state.
        QApplication::processEvents();
        EXPECT_TRUE(widget->grab().save(QString::fromStdString((test::artifacts() / name).string())));
    }

    std::optional<std::string> storedKey() const
    {
        auto read = m_keyStore->read();
        return read.key();
    }

    // Declaration order matters. m_dir comes before m_preferences because the file lies in it, and
    // m_window comes after m_model, so the window and its pane are destroyed before the model they
    // point at.
    test::TempDir m_dir;
    std::shared_ptr<presets::Preferences> m_preferences = std::make_shared<presets::Preferences>(m_dir / "preferences.json");
    app::QtMainExecutor m_executor;
    app::ModalPresenter m_presenter;
    std::shared_ptr<ScriptedFolderChooser> m_chooser = std::make_shared<ScriptedFolderChooser>();
    std::shared_ptr<openrouter::InMemoryOpenRouterKeyStore> m_keyStore;
    std::unique_ptr<TranscriptionSettingsModel> m_model;
    std::unique_ptr<QWidget> m_window;
    TranscriptionSettingsPane* m_pane = nullptr;
};

TEST_F(TranscriptionSettingsPaneTest, KeyIsSavedTrimmedAndTheAccountGroupMovesDown)
{
    makePane();
    // With no key, the account group sits in slot 1, at the top and expanded. After a save it
    // moves to slot 7.
    EXPECT_EQ(m_pane->accountSlot(), 1);
    EXPECT_TRUE(m_pane->accountGroup()->isExpanded());
    EXPECT_EQ(m_pane->accountStateLabel()->text(), "Setup needed");
    EXPECT_EQ(m_pane->keyStatusLabel()->text(), "No API key saved yet.");
    EXPECT_FALSE(m_pane->verifyKeyButton()->isEnabled());
    EXPECT_FALSE(m_pane->removeKeyButton()->isVisible());
    EXPECT_FALSE(m_pane->saveKeyButton()->isEnabled());
    screenshot(m_pane, "transcription-pane-no-key.png");

    // Blanks only: Save stays off, Return empties the field and stores nothing.
    QTest::keyClicks(m_pane->keyField(), "   ");
    EXPECT_FALSE(m_pane->saveKeyButton()->isEnabled());
    // Pressing Return with only blanks empties the field and stores nothing.
    QTest::keyClick(m_pane->keyField(), Qt::Key_Return);
    waitIdle();
    EXPECT_TRUE(m_pane->keyField()->text().isEmpty());
    EXPECT_EQ(storedKey(), std::nullopt);

    QTest::keyClicks(m_pane->keyField(), "  sk-or-v1-abc  ");
    ASSERT_TRUE(m_pane->saveKeyButton()->isEnabled());
    // The field empties at the click, before the store completes. The stored key is trimmed of the
    // blanks around it.
    QTest::mouseClick(m_pane->saveKeyButton(), Qt::LeftButton);
    EXPECT_TRUE(m_pane->keyField()->text().isEmpty());
    waitIdle();
    EXPECT_EQ(storedKey(), "sk-or-v1-abc");
    EXPECT_EQ(m_pane->accountSlot(), 7);
    EXPECT_EQ(m_pane->accountStateLabel()->text(), "Key saved");
    EXPECT_EQ(m_pane->keyStatusLabel()->text(), "An API key is saved in your keyring.");
    EXPECT_TRUE(m_pane->removeKeyButton()->isVisible());
    screenshot(m_pane, "transcription-pane-key-saved.png");

    // A typed but unsaved key goes when the pane does; the next appearance starts collapsed.
    QTest::keyClicks(m_pane->keyField(), "sk-unsaved");
    // Hiding the pane clears the typed text; the keyring still holds the saved key.
    m_pane->hide();
    EXPECT_TRUE(m_pane->keyField()->text().isEmpty());
    m_pane->show();
    waitIdle();
    EXPECT_FALSE(m_pane->accountGroup()->isExpanded());
}

TEST_F(TranscriptionSettingsPaneTest, RemoveDuringADelayedCheckNeverShowsItsAnswer)
{
    // The delay keeps the check in flight while Remove is clicked.
    FakeOpenRouterService service(
        json{{"routes", {{"GET /api/v1/key", {json{{"status", 200}, {"body", R"({"data":{}})"}, {"delay", 1.5}}}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    makePane(&service, "sk-or-v1-abc");
    ASSERT_TRUE(m_pane->verifyKeyButton()->isEnabled());
    QTest::mouseClick(m_pane->verifyKeyButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return !service.requests().empty();
    }));
    QTest::mouseClick(m_pane->removeKeyButton(), Qt::LeftButton);
    // Removing the key ends the check at once, and its later answer is never shown.
    EXPECT_FALSE(m_model->verifyingKey());
    waitIdle();
    EXPECT_EQ(storedKey(), std::nullopt);
    EXPECT_FALSE(m_pane->verifyResultLabel()->isVisible());
    EXPECT_EQ(m_model->verifyResult(), std::nullopt);
    // With no key, the account group returns to slot 1 and setup is needed again.
    EXPECT_EQ(m_pane->accountSlot(), 1);
    EXPECT_EQ(m_pane->accountStateLabel()->text(), "Setup needed");
}

TEST_F(TranscriptionSettingsPaneTest, ModelListWarnsOfAFallbackAndOfNoUsableModel)
{
    // The third model isn't in the catalog, so it has no route and can't be chosen.
    saveTranscriptionRoster({{std::string(kDefaultModel), true, TranscriptionRosterOrigin::seeded},
                             {"openai/whisper-1", true, TranscriptionRosterOrigin::seeded},
                             {"someone/not-listed", true, TranscriptionRosterOrigin::userAdded}},
                            *m_preferences);
    makePane();
    auto* name = find<QLabel>("activeModelName");
    EXPECT_EQ(name->text(), "MAI-Transcribe 2 · Microsoft");
    auto* notListed = m_pane->findChild<QWidget*>("rosterRow:someone/not-listed");
    ASSERT_NE(notListed, nullptr);
    // A model missing from the catalog is labelled as not classified.
    EXPECT_TRUE(notListed->findChild<QLabel*>("routeLine")->text().startsWith("Not classified · "));
    auto* change = find<QPushButton>("changeModelButton");
    QStringList offered;
    for (auto* action : change->menu()->actions())
        offered << action->text();
    // Only usable models are offered. whisper-1 shows its raw ID, while the default model shows
    // its display name.
    EXPECT_EQ(offered, (QStringList{"MAI-Transcribe 2 · Microsoft", "openai/whisper-1"}));

    // Turning the preferred model off falls back to the next usable one.
    auto* preferredRow = m_pane->findChild<QWidget*>("rosterRow:" + QString::fromUtf8(kDefaultModel.data()));
    ASSERT_NE(preferredRow, nullptr);
    // Turning the preferred model off makes whisper-1 active. A warning and a button to keep it
    // appear.
    preferredRow->findChild<QCheckBox*>("modelSwitch")->click();
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>("activeModelName")->text(), "openai/whisper-1");
    auto* message = find<QLabel>("modelUnavailableMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("isn’t available"));
    auto* use = find<QPushButton>("useThisModelButton");
    EXPECT_TRUE(use->isVisible());
    screenshot(m_pane, "transcription-pane-model-fallback.png");
    // The click stores whisper-1 as the active ID, so it is no longer a fallback and the warning
    // hides.
    use->click();
    QApplication::processEvents();
    EXPECT_EQ(loadActiveModelID(*m_preferences), "openai/whisper-1");
    EXPECT_FALSE(find<QLabel>("modelUnavailableMessage")->isVisible());

    // Every model off: nothing to change to, and the way out is offered.
    for (const auto& id : {"openai/whisper-1", "someone/not-listed"}) {
        auto* row = m_pane->findChild<QWidget*>(QString("rosterRow:") + id);
        ASSERT_NE(row, nullptr) << id;
        row->findChild<QCheckBox*>("modelSwitch")->click();
        QApplication::processEvents();
    }
    // With every model off, there is nothing to change to. Refresh and manage buttons are offered
    // instead.
    EXPECT_FALSE(find<QPushButton>("changeModelButton")->isEnabled());
    EXPECT_TRUE(find<QLabel>("noUsableModelText")->isVisible());
    EXPECT_TRUE(find<QPushButton>("noUsableRefreshButton")->isVisible());
    auto* manage = find<QPushButton>("noUsableManageModelsButton");
    EXPECT_TRUE(manage->isVisible());
    manage->click();
    // The manage button opens the group where models are turned on.
    EXPECT_TRUE(m_pane->findChild<DisclosureGroup*>("manageModelsGroup")->isExpanded());
}

// Before any model list is stored, the section says that the list is what is missing and its
// button fetches it; while a fetch runs the button is off and says why.
TEST_F(TranscriptionSettingsPaneTest, WithoutAModelListThePaneSaysSoAndFetchesIt)
{
    // The catalog stored in SetUp is removed, so the pane starts with no model list.
    m_preferences->remove(openrouter::kCatalogPreferenceKey);
    const std::string models = json{{"data",
                                     {{{"id", kDefaultModel},
                                       {"architecture",
                                        {{"input_modalities", {"audio"}}, {"output_modalities", {"transcription"}}}},
                                       {"pricing", {{"audio", "0.000006"}}}}}}}
                                   .dump();
    // The three model-list answers are used in turn: the fetch on appearance gets the 500, the
    // Refresh click gets the delayed success, and a third answer is scripted as well. The
    // endpoints answer repeats for every lookup.
    FakeOpenRouterService service(json{
        {"routes",
         {{"GET /api/v1/models",
           {json{{"status", 500}, {"body", ""}}, json{{"body", models}, {"delay", 1.0}}, json{{"body", models}}}},
          {"GET /api/v1/models/microsoft/mai-transcribe-2/endpoints",
           {json{{"body", endpointsBody(kDefaultModel)}, {"repeat", true}}}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    makePane(&service, "sk-or-v1-abc");

    // The fetch on appearance failed: nothing is offered to enable, and the fetch is.
    auto* text = find<QLabel>("noUsableModelText");
    auto* refresh = find<QPushButton>("noUsableRefreshButton");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text().toStdString(), kNoCatalogText);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(find<QPushButton>("changeModelButton")->isEnabled());
    EXPECT_EQ(find<QPushButton>("changeModelButton")->toolTip().toStdString(), kNoUsableModelReason);
    screenshot(m_pane, "transcription-pane-no-model-list.png");

    QTest::mouseClick(refresh, Qt::LeftButton);
    QApplication::processEvents();
    // During the delayed fetch the button is off, and both its tooltip and its accessible
    // description give the reason.
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip().toStdString(), kBusyReason);
    EXPECT_EQ(refresh->accessibleDescription().toStdString(), kBusyReason);
    EXPECT_EQ(text->text().toStdString(), kCatalogFetchingText);
    waitIdle();

    // Once the list arrives, the default model is usable and active, and the change button no
    // longer carries a reason.
    EXPECT_EQ(find<QLabel>("activeModelName")->text(), "MAI-Transcribe 2 · Microsoft");
    EXPECT_FALSE(find<QWidget>("noUsableModelText")->isVisible());
    EXPECT_TRUE(find<QPushButton>("changeModelButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("changeModelButton")->toolTip().isEmpty());
}

// Tab walks the pane as it is shown: sections top to bottom (the account group after the models
// once a key is saved), a group's header before its content, and every stop has a name.
TEST_F(TranscriptionSettingsPaneTest, TabFollowsWhatIsShownAndEveryStopIsNamed)
{
    // A saved key puts the account group after the models. The three groups are expanded so their
    // contents join the focus chain.
    makePane(nullptr, "sk-or-v1-abc");
    ASSERT_EQ(m_pane->accountSlot(), 7);
    std::vector<DisclosureGroup*> groups;
    for (const char* name : {"manageModelsGroup", "accountGroup", "privacyGroup"}) {
        auto* group = find<DisclosureGroup>(name);
        ASSERT_NE(group, nullptr);
        group->setExpanded(true);
        groups.push_back(group);
    }
    waitIdle();

    std::vector<QWidget*> stops;
    // Walks Qt's focus chain from the pane back round to it. Only descendants that are shown
    // within the pane, enabled and reachable by Tab are kept.
    for (QWidget* w = m_pane->nextInFocusChain(); w != m_pane; w = w->nextInFocusChain()) {
        if (m_pane->isAncestorOf(w) && w->isVisibleTo(m_pane) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops.push_back(w);
    }
    // More than ten stops keeps an empty or cut-short walk from passing trivially.
    ASSERT_GT(stops.size(), 10u);
    // Returns a stop's index, or stops.size() when the widget isn't a stop, which is what the
    // ASSERT_LT below checks.
    auto at = [&](QWidget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QWidget* stop = stops[i];
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(face, nullptr);
        // Every stop needs a non-empty accessible name.
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << stop->metaObject()->className() << " "
                                                              << stop->objectName().toStdString();
        if (i == 0)
            continue;
        // Never back up the pane: each stop is on the row of the one before or below it.
        const QRect before(stops[i - 1]->mapTo(m_pane, QPoint(0, 0)), stops[i - 1]->size());
        const QRect here(stop->mapTo(m_pane, QPoint(0, 0)), stop->size());
        // Comparing the center with the previous top lets stops on one row differ a little in
        // height without failing.
        EXPECT_GE(here.center().y(), before.top()) << stops[i - 1]->objectName().toStdString() << " then "
                                                   << stop->objectName().toStdString();
    }
    // In each group, the header comes before every stop inside that group's content.
    for (auto* group : groups) {
        const auto header = at(group->header());
        ASSERT_LT(header, static_cast<std::ptrdiff_t>(stops.size()));
        for (auto* inside : group->content()->findChildren<QWidget*>()) {
            if (std::find(stops.begin(), stops.end(), inside) != stops.end()) {
                EXPECT_GT(at(inside), header) << group->objectName().toStdString();
            }
        }
    }
    // Manage models comes before the account group, which comes before privacy, matching account
    // slot 7.
    EXPECT_LT(at(groups[0]->header()), at(groups[1]->header()));
    EXPECT_LT(at(groups[1]->header()), at(groups[2]->header()));
}

TEST_F(TranscriptionSettingsPaneTest, TranscriptOptionsAreStoredAsTheyChange)
{
    makePane();
    auto* names = m_pane->findChild<DisclosureGroup*>("namesListGroup");
    ASSERT_NE(names, nullptr);
    names->setExpanded(true);
    auto* editor = find<QPlainTextEdit>("namesListEditor");
    QString lines;
    // Writes 51 lines, one more than the limit of 50. The trailing newline adds no term.
    for (int i = 0; i < 51; ++i)
        lines += QString("Name %1\n").arg(i);
    editor->setPlainText(lines);
    QApplication::processEvents();
    // Over the limit, the text is still stored exactly as typed, and a problem line explains the
    // limit.
    EXPECT_EQ(loadTranscriptionOptions(*m_preferences).vocabulary, lines.toStdString());
    EXPECT_EQ(find<QLabel>("termCount")->text(), "51 terms");
    auto* problem = find<QLabel>("vocabularyProblem");
    EXPECT_EQ(problem->text(), "Use up to 50 names or terms, one per line.");
    names->setExpanded(false);
    // The problem stays visible when its group is collapsed.
    EXPECT_TRUE(problem->isVisible());

    auto* speakers = find<QCheckBox>("speakerLabelsToggle");
    speakers->click();
    auto* format = find<QComboBox>("formatPicker");
    // setCurrentIndex doesn't emit activated, and the pane stores the choice on activated, so the
    // signal is emitted by hand. Index 1 is stored as srt.
    format->setCurrentIndex(1);
    emit format->activated(1);
    QApplication::processEvents();
    const auto stored = loadTranscriptionOptions(*m_preferences);
    EXPECT_EQ(stored.format, TranscriptFormat::srt);
    EXPECT_TRUE(stored.speakers);
    names->setExpanded(true);
    screenshot(m_pane, "transcription-pane-options.png");

    // Clearing empties the stored vocabulary, which also removes the problem line.
    find<QPushButton>("clearListButton")->click();
    EXPECT_EQ(loadTranscriptionOptions(*m_preferences).vocabulary, "");
    EXPECT_FALSE(find<QLabel>("vocabularyProblem")->isVisible());
}

TEST_F(TranscriptionSettingsPaneTest, ChoosingPortugueseStoresItsCode)
{
    FakeOpenRouterService service(json{{"routes",
                                        {{"GET /api/v1/models/microsoft/mai-transcribe-2/endpoints",
                                          {json{{"status", 200}, {"body", endpointsBody(kDefaultModel)}}}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    makePane(&service);
    auto* picker = find<QComboBox>("languagePicker");
    // The endpoints answer lists "language", so the picker is expected to be enabled.
    ASSERT_TRUE(picker->isEnabled()) << service.output();
    const int portuguese = picker->findText("Portuguese");
    ASSERT_GE(portuguese, 0);
    picker->setCurrentIndex(portuguese);
    emit picker->activated(portuguese);
    EXPECT_EQ(loadTranscriptionLanguage(*m_preferences), "pt");
    // Index 0 stores no language at all.
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    EXPECT_EQ(loadTranscriptionLanguage(*m_preferences), std::nullopt);
}

TEST_F(TranscriptionSettingsPaneTest, ResetToBuiltInLeavesCustomModeWithTheBuiltInText)
{
    // A chat-route model is made active before the pane exists, so the instructions section
    // applies to it.
    m_preferences->set(std::string(kTranscriptionActiveModelIDKey), std::string("openai/gpt-4o-audio-preview"));
    makePane();
    auto* editor = find<QPlainTextEdit>("customInstructionsEditor");
    // The editor stays off until custom instructions are chosen.
    EXPECT_FALSE(editor->isEnabled());
    find<QRadioButton>("customInstructionsChoice")->click();
    ASSERT_TRUE(editor->isEnabled());
    editor->setPlainText("  Keep the filler words.  ");
    // Saving trims the blanks around the instruction text.
    find<QPushButton>("saveInstructionsButton")->click();
    EXPECT_EQ(loadTranscriptionCustomPrompt(*m_preferences), "Keep the filler words.");
    // Reset removes the stored custom text but keeps custom mode, and the editor shows the
    // built-in instruction.
    find<QPushButton>("resetToBuiltInButton")->click();
    EXPECT_EQ(loadTranscriptionCustomPrompt(*m_preferences), std::nullopt);
    EXPECT_EQ(loadTranscriptionPromptMode(*m_preferences), TranscriptionPromptMode::custom);
    EXPECT_EQ(editor->toPlainText().toStdString(), builtInTranscriptionInstruction);
}

// A screen reader's Toggle (Qt's action for a radio button) stores the instructions choice as a
// click does: the editor and its buttons follow, and a pane made afresh shows the stored choice.
TEST_F(TranscriptionSettingsPaneTest, AScreenReadersToggleChoosesTheInstructionsAsAClickDoes)
{
    m_preferences->set(std::string(kTranscriptionActiveModelIDKey), std::string("openai/gpt-4o-audio-preview"));
    makePane();
    struct Case {
        const char* choice;
        TranscriptionPromptMode stored;
    };
    for (const Case& c : {Case{"customInstructionsChoice", TranscriptionPromptMode::custom},
                          Case{"builtInInstructionsChoice", TranscriptionPromptMode::builtIn}}) {
        SCOPED_TRACE(c.choice);
        ASSERT_TRUE(test::doScreenReaderAction(QAccessible::queryAccessibleInterface(find<QRadioButton>(c.choice)),
                                               QAccessibleActionInterface::toggleAction()))
            << "no Toggle";
        // Waits up to 5000 ms for the stored mode to match.
        EXPECT_TRUE(QTest::qWaitFor([&] { return loadTranscriptionPromptMode(*m_preferences) == c.stored; }, 5000));
        const bool custom = c.stored == TranscriptionPromptMode::custom;
        EXPECT_EQ(find<QPlainTextEdit>("customInstructionsEditor")->isEnabled(), custom);
        EXPECT_EQ(find<QPushButton>("saveInstructionsButton")->isEnabled(), custom);
        if (custom) {
            // Resetting the window deletes the pane. makePane then builds a new model and pane
            // over the same preferences.
            m_window.reset();
            makePane();
            EXPECT_TRUE(find<QRadioButton>("customInstructionsChoice")->isChecked()) << "shown again when it opens";
        }
    }
}

TEST_F(TranscriptionSettingsPaneTest, ConsentSheetGrantsOnlyOnApprovalAndWithdrawRemovesAllKeys)
{
    makePane();
    // With nothing approved, the privacy group is expanded.
    ASSERT_TRUE(m_pane->findChild<DisclosureGroup*>("privacyGroup")->isExpanded());
    EXPECT_EQ(find<QLabel>("consentStatusLine")->text(), "Uploads not yet approved");
    QDialog* shown = nullptr;
    // The presenter signal hands over the sheet, so the test can act on it.
    QObject::connect(&m_presenter, &app::ModalPresenter::presented, [&](QDialog* d) { shown = d; });

    find<QPushButton>("reviewUploadNoticeButton")->click();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return shown != nullptr && shown->isVisible();
    }));
    // Escape closes the sheet, and no consent key is written.
    QTest::keyClick(shown, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return m_presenter.currentDialog() == nullptr;
    }));
    for (auto key : {kAudioUploadConsentVersionKey, kAudioUploadConsentGrantedAtKey})
        EXPECT_FALSE(m_preferences->value(key).has_value()) << key;

    shown = nullptr;
    find<QPushButton>("reviewUploadNoticeButton")->click();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return shown != nullptr && shown->isVisible();
    }));
    // Approving stores the audio consent. After that, video review is offered, while video
    // withdrawal is not.
    shown->findChild<QPushButton*>("consentApproveButton")->click();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return m_presenter.currentDialog() == nullptr;
    }));
    EXPECT_EQ(find<QLabel>("consentStatusLine")->text(), "Audio uploads approved");
    EXPECT_TRUE(find<QPushButton>("reviewVideoNoticeButton")->isVisible());
    EXPECT_FALSE(find<QPushButton>("withdrawVideoApprovalButton")->isVisible());

    // Video consent is granted directly, and reload makes the pane read it.
    grantTranscriptionConsent(TranscriptionConsentKind::videoUpload, *m_preferences, std::chrono::system_clock::now());
    m_model->reload();
    EXPECT_EQ(find<QLabel>("consentStatusLine")->text(), "Audio and video uploads approved");
    // Withdrawing removes all four consent keys, the audio and the video ones, at once.
    find<QPushButton>("withdrawApprovalButton")->click();
    for (auto key : {kAudioUploadConsentVersionKey, kAudioUploadConsentGrantedAtKey, kVideoUploadConsentVersionKey,
                     kVideoUploadConsentGrantedAtKey})
        EXPECT_FALSE(m_preferences->value(key).has_value()) << key;
    EXPECT_EQ(find<QLabel>("consentStatusLine")->text(), "Uploads not yet approved");
    EXPECT_FALSE(find<QPushButton>("reviewVideoNoticeButton")->isVisible());
}

TEST_F(TranscriptionSettingsPaneTest, ConsentSheetsAtBothScales)
{
    for (double scale : {1.0, 2.0}) {
        for (auto kind : kAllTranscriptionConsentKinds) {
            TranscriptionConsentSheet sheet(kind, scale);
            sheet.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
            // The sheet width scales with the UI: 460 at 1.0 and 920 at 2.0.
            EXPECT_EQ(sheet.width(), static_cast<int>(460 * scale));
            screenshot(&sheet, "transcription-consent-" + std::string(rawValue(kind)) + "-scale-" +
                                   (scale == 1.0 ? "1.0" : "2.0") + ".png");
            QTest::keyClick(&sheet, Qt::Key_Escape);
            // For every kind and scale, Escape rejects the sheet.
            EXPECT_EQ(sheet.result(), QDialog::Rejected);
        }
    }
}

TEST_F(TranscriptionSettingsPaneTest, ChosenFolderIsStoredAndAMissingOneIsReported)
{
    makePane();
    auto* saveTo = find<QComboBox>("saveToPicker");
    // Index 1 selects a custom folder. None is chosen yet, so a line says so. activated is emitted
    // by hand, as setCurrentIndex doesn't emit it.
    saveTo->setCurrentIndex(1);
    emit saveTo->activated(1);
    waitIdle();
    EXPECT_TRUE(find<QLabel>("noFolderChosenLine")->isVisible());

    const auto folder = m_dir / "Transcripts";
    std::filesystem::create_directories(folder);
    m_chooser->answer = folder;
    // The chooser answers during the click. The pane then stores the mode, the path and a bookmark
    // entry, and the folder is reported present.
    find<QPushButton>("chooseTranscriptFolderButton")->click();
    waitIdle();
    EXPECT_EQ(m_chooser->message, "Choose a folder for transcripts");
    EXPECT_EQ(m_preferences->stringValue(kTranscriptOutputModeKey), "customFolder");
    EXPECT_EQ(m_preferences->stringValue(kTranscriptFolderPathKey), folder.string());
    EXPECT_TRUE(m_preferences->value(kTranscriptFolderBookmarkKey).has_value());
    EXPECT_EQ(m_pane->availability(), TranscriptionSettingsPane::Availability::present);

    // The folder goes away: the next appearance checks and warns.
    std::filesystem::remove_all(folder);
    // Hiding and showing the pane starts a new availability check.
    m_pane->hide();
    m_pane->show();
    // "Checking…" shows synchronously, before the check's answer.
    EXPECT_EQ(find<QLabel>("folderAvailabilityLine")->text(), "Checking…");
    waitIdle();
    EXPECT_EQ(m_pane->availability(), TranscriptionSettingsPane::Availability::missing);
    EXPECT_EQ(find<QLabel>("folderAvailabilityLine")->text(),
              "Not available right now — transcriptions to it will fail until it’s back.");
}

} // namespace
} // namespace kestrova::transcription
