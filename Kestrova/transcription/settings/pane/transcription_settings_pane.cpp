// The Transcription pane as a whole: its sections built and placed, the tab order, the refresh
// after every model change and what showing and hiding it does. The sections' own builders and
// refreshers are in transcription_settings_pane_<section>.cpp.
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/folder_bookmark.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_builders.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/transcription_settings_texts.h"
#include "Kestrova/transcription/settings/upload_consent.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace kestrova::transcription {

namespace {

using app::uiString;

// The focusable widgets under `layout` in the order they are laid out, so Tab follows what is
// shown: a group's header before its content, a section moved down after the ones above it.
void collectTabStops(QLayout* layout, std::vector<QWidget*>& stops)
{
    // The walk is depth-first, in layout order. A nested layout's widgets are added where that
    // layout sits, so the tab order matches what the user sees.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A plain sub-layout owns no widget of its own, so only its children can be stops.
        if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
            continue;
        }
        QWidget* widget = item->widget();
        if (widget == nullptr)
            continue;
        // Any widget that accepts Tab focus is kept. Widgets with NoFocus, such as the scroll
        // area, are skipped, but their own layouts are still searched.
        if ((widget->focusPolicy() & Qt::TabFocus) != 0)
            stops.push_back(widget);
        // Controls inside a container, such as a group box or DisclosureGroup, follow the
        // container's own position.
        if (QLayout* own = widget->layout())
            collectTabStops(own, stops);
    }
}

} // namespace

// Removes leading and trailing whitespace as std::isspace classifies it; for example, "  ab \n"
// becomes "ab". All-blank or empty input gives an empty string.
std::string trimmed(std::string_view text)
{
    // The cast to unsigned char keeps bytes above 127 out of isspace's negative-argument range.
    auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// nullopt enables the control and clears both its tooltip and its description. A present reason
// disables the control, even when that reason is empty.
void enableOrSayWhy(QWidget* control, std::optional<std::string_view> reason)
{
    control->setEnabled(!reason);
    const QString why = reason ? uiString(*reason) : QString();
    control->setToolTip(why);
    control->setAccessibleDescription(why);
}

// A checkable tool button toggles the visibility of the content below it. An optional trailing
// label on the header row shows a state. The group takes ownership of the content widget.
DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* headerRow = new QHBoxLayout;
    m_header = new QToolButton(this);
    // A tool button reads '&' as a shortcut mark ("Privacy & uploads").
    m_header->setText(QString(title).replace('&', "&&"));
    m_header->setCheckable(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setAutoRaise(true);
    m_header->setAccessibleName(title);
    m_trailing = new QLabel(this);
    m_trailing->setTextFormat(Qt::PlainText);
    headerRow->addWidget(m_header);
    headerRow->addStretch();
    headerRow->addWidget(m_trailing);
    layout->addLayout(headerRow);
    content->setParent(this);
    layout->addWidget(content);
    // The toggle handler keeps the arrow and the content's visibility in step with the checked
    // state.
    connect(m_header, &QToolButton::toggled, this, [this](bool on) {
        m_header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(on);
    });
    // The button starts unchecked, so this emits no toggled signal. That is why the arrow and the
    // hidden content are set directly afterwards.
    setExpanded(false);
    m_header->setArrowType(Qt::RightArrow);
    m_content->setVisible(false);
}

void DisclosureGroup::setExpanded(bool expanded)
{
    m_header->setChecked(expanded);
}

bool DisclosureGroup::isExpanded() const
{
    return m_header->isChecked();
}

// The width is 520 times the scale. The height is 720 times the scale, capped at 120 below the
// screen height, or at 780 when the screen height is unknown. For example, at scale 1 a screen of
// 800 gives 680, and with no screen, scale 1.2 gives 780.
QSize TranscriptionSettingsPane::frameSize(double uiScale, std::optional<double> screenHeight)
{
    const double height = screenHeight ? std::min(*screenHeight - 120, 720 * uiScale) : std::min(720 * uiScale, 780.0);
    return {static_cast<int>(520 * uiScale), static_cast<int>(height)};
}

std::string TranscriptionSettingsPane::displayName(std::string_view modelID)
{
    return modelID == defaultTranscriptionModelID ? std::string(texts::kDefaultModelDisplayName) : std::string(modelID);
}

TranscriptionSettingsPane::TranscriptionSettingsPane(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_model(*m_services.model), m_scale(m_services.uiScale),
      m_consent(m_model.defaults(), [model = &m_model] { model->reload(); })
{
    setObjectName("transcriptionSettingsPane");
    setFixedSize(frameSize(m_scale, m_services.screenHeight));
    // Callers may leave makeBookmark empty, and it then falls back to the app's folder bookmark.
    if (!m_services.makeBookmark)
        m_services.makeBookmark = [](const std::filesystem::path& folder) { return app::makeFolderBookmark(folder); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: the controls inside take the focus and scroll themselves into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setFont(PaneTexts(m_scale).font(12));
    m_form = new QVBoxLayout(body);
    m_form->setContentsMargins(20, 20, 20, 20);
    m_form->setSpacing(12);
    scroll->setWidget(body);

    // Each section is a group box with a vertical layout, so its layout() can take the section's
    // content. Untitled sections carry their own header inside, such as a disclosure group. None
    // of them is added to m_form here: placeSections inserts them ahead of the stretch.
    auto section = [body](std::string_view title) {
        auto* box = new QGroupBox(uiString(title), body);
        new QVBoxLayout(box);
        return box;
    };

    m_accountSection = section({});
    m_accountGroup = new DisclosureGroup(uiString(kAccountGroupTitle), buildAccountContent(), m_accountSection);
    m_accountGroup->setObjectName("accountGroup");
    m_accountGroup->trailingLabel()->setFont(PaneTexts(m_scale).font(10));
    app::applyTextColor(m_accountGroup->trailingLabel(), app::UiColor::secondary);
    m_accountSection->layout()->addWidget(m_accountGroup);

    m_modelSection = section(kTranscriptionSectionTitle);
    m_modelSection->layout()->addWidget(buildModelSection());
    m_outputSection = section(kTranscriptOutputSectionTitle);
    m_outputSection->setFont(PaneTexts(m_scale).font(11));
    m_outputSection->layout()->addWidget(buildOutputSection());
    m_destinationSection = section({});
    m_destinationSection->layout()->addWidget(buildDestinationSection());
    m_languageSection = section({});
    m_languageSection->layout()->addWidget(buildLanguageSection());
    m_instructionsSection = section(kInstructionsSectionTitle);
    m_instructionsSection->layout()->addWidget(buildInstructionsSection());
    m_manageSection = section({});
    m_modelsGroup = new DisclosureGroup(uiString(kManageModelsTitle), buildManageModels(), m_manageSection);
    m_modelsGroup->setObjectName("manageModelsGroup");
    m_manageSection->layout()->addWidget(m_modelsGroup);
    m_privacySection = section({});
    m_privacyGroup = new DisclosureGroup(uiString(kPrivacyGroupTitle), buildPrivacyContent(), m_privacySection);
    m_privacyGroup->setObjectName("privacyGroup");
    m_privacySection->layout()->addWidget(m_privacyGroup);
    m_form->addStretch();

    // Every model change re-runs the whole refresh. The first refresh call places the sections
    // into the form.
    connect(&m_model, &TranscriptionSettingsModel::changed, this, &TranscriptionSettingsPane::refresh);
    refresh();
}

TranscriptionSettingsPane::~TranscriptionSettingsPane()
{
    *m_alive = false;
}

QLabel* TranscriptionSettingsPane::accountStateLabel() const
{
    return m_accountGroup->trailingLabel();
}

int TranscriptionSettingsPane::accountSlot() const
{
    return m_form->indexOf(m_accountSection) == 0 ? 1 : 7;
}

bool TranscriptionSettingsPane::busy() const
{
    // The pane counts as busy while a key check is running or any model-list or metadata operation
    // is in flight.
    return m_model.verifyingKey() || m_model.metadataOperations() > 0;
}

std::optional<TranscriptionRoute> TranscriptionSettingsPane::resolvedRoute() const
{
    // The route is unknown when no model resolves, or when the model has no route.
    const auto id = m_model.activeResolution().resolvedModelID();
    return id ? m_model.route(*id) : std::nullopt;
}

// The whole pane -----------------------------------------------------------------------------

void TranscriptionSettingsPane::placeSections()
{
    // There are seven slots, filled in this order: model, output, destination, then language for
    // speech-to-text or instructions otherwise, then manage models, account and privacy. Without a
    // saved key the account section moves to the top, so setup comes first.
    const bool present = m_model.keyPresence() == TranscriptionKeyPresence::present;
    const bool stt = resolvedRoute() == TranscriptionRoute::stt;
    std::vector<QWidget*> order{m_modelSection, m_outputSection, m_destinationSection,
                                stt ? m_languageSection : m_instructionsSection, m_manageSection};
    if (present)
        order.push_back(m_accountSection);
    else
        order.insert(order.begin(), m_accountSection);
    order.push_back(m_privacySection);
    m_languageSection->setVisible(stt);
    m_instructionsSection->setVisible(!stt);
    // The hidden alternative is also taken out of the layout, so the indices in m_form match the
    // positions in order.
    if (!stt)
        m_form->removeWidget(m_languageSection);
    else
        m_form->removeWidget(m_instructionsSection);
    // A widget is moved only when it sits at the wrong index. After each step, positions 0..i are
    // final, so a layout that has not changed causes no relayout, and the stretch stays last.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (m_form->indexOf(order[i]) != static_cast<int>(i)) {
            m_form->removeWidget(order[i]);
            m_form->insertWidget(static_cast<int>(i), order[i]);
        }
    }
}

void TranscriptionSettingsPane::orderTabStops()
{
    std::vector<QWidget*> stops;
    collectTabStops(m_form, stops);
    // Chaining each stop to the next makes Tab follow the order that placeSections just applied.
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void TranscriptionSettingsPane::refresh()
{
    // Sections are placed first and tab stops ordered last, because the tab order depends on where
    // the sections and their refreshed controls ended up.
    placeSections();
    refreshAccount();
    refreshModelSection();
    refreshOutput();
    refreshDestination();
    refreshLanguage();
    refreshInstructions();
    refreshManageModels();
    refreshPrivacy();
    orderTabStops();

    // A new resolved model: learn its parameters again, and open the approvals it lacks.
    const auto resolved = m_model.activeResolution().resolvedModelID();
    // Until the keyring has answered after appear, changes of model are not acted on. The appear
    // callback records the current model itself, so this refresh does not repeat its lookup.
    if (m_appeared && resolved != m_lastResolvedID) {
        m_lastResolvedID = resolved;
        m_model.lookUpModelParameters();
        // Any approval level other than 2 means the resolved route still lacks an approval, so the
        // privacy group is opened to show it.
        if (transcriptionConsentLevel(resolvedRoute(), m_model.defaults()) != 2)
            m_privacyGroup->setExpanded(true);
    }
}

void TranscriptionSettingsPane::appear()
{
    // Model changes are ignored until the keyring callback below has run.
    m_appeared = false;
    m_folderPath = TranscriptDestination::folderPath(*m_services.destinationDefaults);
    m_bookmarkErrorText.reset();
    // The keyring may answer after the pane is destroyed, so the callback checks the guarded
    // pointer before touching any member.
    QPointer<TranscriptionSettingsPane> self(this);
    m_model.refreshKeyPresence([self](TranscriptionKeyPresence) {
        if (!self)
            return;
        auto& model = self->m_model;
        model.reload();
        // Without a saved key, the account group opens. The privacy group opens when approvals are
        // missing, and the names group when the stored vocabulary has terms.
        self->m_accountGroup->setExpanded(model.keyPresence() != TranscriptionKeyPresence::present);
        self->m_privacyGroup->setExpanded(transcriptionConsentLevel(self->resolvedRoute(), model.defaults()) != 2);
        self->m_namesGroup->setExpanded(!TranscriptionOptions::vocabularyTerms(model.options().vocabulary).empty());
        const auto& custom = model.customPromptText();
        self->m_prompt->setPlainText(uiString(custom ? *custom : builtInTranscriptionInstruction));
        self->m_appeared = true;
        // The current model is recorded before refresh so that refresh sees no change, and the
        // parameter lookup then runs exactly once.
        self->m_lastResolvedID = model.activeResolution().resolvedModelID();
        self->refresh();
        model.lookUpModelParameters();
    });
    // The model list does not wait for the keyring, which may be slow to answer or absent.
    m_model.refreshCatalog(false);
    checkAvailability();
}

void TranscriptionSettingsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    appear();
}

void TranscriptionSettingsPane::hideEvent(QHideEvent* event)
{
    // A typed but unsaved key goes with the pane.
    m_keyField->clear();
    QWidget::hideEvent(event);
}

} // namespace kestrova::transcription
