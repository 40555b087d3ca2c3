/*
 * Builds the Settings window's About pane: a fixed-width scrolling column of sections, each wired
 * to one of the services passed in. The constructor builds the sections top to bottom, then reads
 * component versions on a separate thread and rebuilds the notice rows when they arrive, if the
 * view still exists. State that can change while the pane is hidden, such as stored crash reports,
 * recent engine errors and a missing licence text, is read again each time the pane is shown.
 * Small flags (collecting, copied) drive `showDiagnosticsState`, which each diagnostics action
 * calls to redraw its buttons, and changes to the interface scale resize the pane and the licence
 * viewer.
 */
#include "Kestrova/settings/about/about_settings_view.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/settings/about/about_texts.h"
#include "Kestrova/settings/about/cli_install_section.h"
#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/cannot_open.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/desktop_open.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/shell/update_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace kestrova::app {

namespace {

// Sizes before scaling. `kScreenMargin` is taken off the visible screen height;
// `kHeightWithoutScreen` caps the height when no screen is known.
constexpr double kPaneWidth = 520;
constexpr double kPreferredHeight = 560;
constexpr int kScreenMargin = 120;
constexpr int kHeightWithoutScreen = 780;
constexpr int kFormPadding = 20;
constexpr double kViewerHeight = 260;

// Plain text, so captions are never read as rich text. Secondary captions take the
// placeholder-text colour.
QLabel* caption(const QString& words, QWidget* parent, const LivePreferences& preferences, double size = 11,
                bool secondary = true)
{
    auto* label = new QLabel(words, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    ScaledFontModifier::apply(label, {.size = size}, preferences);
    return label;
}

// A chooser inside the scrolling pane: the wheel scrolls the pane, it never changes the choice
// under a pointer that happens to pass over it. The keyboard and the pop-up still choose.
class PaneComboBox final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// `&` is doubled only in the visible title; the accessible name keeps it single.
QPushButton* button(const QString& title, const char* symbol, const QString& name, QWidget* parent)
{
    // "&" is a literal here ("Copy & Open…"), not a mnemonic marker.
    auto* b = new QPushButton(symbolIcon(symbol), QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    b->setObjectName(name);
    b->setAccessibleName(title);
    return b;
}

// An empty string or "dev" counts as a development value.
bool isDevelopmentValue(const std::string& value)
{
    return value.empty() || value == "dev";
}

} // namespace

// With a preferred height of 560, a visible height of 600 gives 480 and one of 900 keeps 560.
// Without a screen the height is the preferred one, capped at 780.
QSize AboutSettingsView::paneSize(double scale, std::optional<int> visibleHeight)
{
    const int preferred = scaledMetric(kPreferredHeight, scale);
    const int height = visibleHeight ? std::min(*visibleHeight - kScreenMargin, preferred)
                                     : std::min(preferred, kHeightWithoutScreen);
    return {scaledMetric(kPaneWidth, scale), height};
}

// Example: "1.2" with build "45" gives "Version 1.2 (45)"; with build "dev" it gives "Version
// 1.2". A development version gives the development text whatever the build.
QString AboutSettingsView::versionText(const std::string& version, const std::string& build)
{
    if (isDevelopmentValue(version))
        return uiString(about_texts::kDevelopmentBuild);
    QString line = QStringLiteral("Version ") + QString::fromStdString(version);
    if (!isDevelopmentValue(build))
        line += QStringLiteral(" (") + QString::fromStdString(build) + QStringLiteral(")");
    return line;
}

// Example: 1 gives "1 report stored locally." and 3 gives "3 reports stored locally.";
// `showCrashReports` never shows the line for 0.
QString AboutSettingsView::countText(std::size_t count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" report") : QStringLiteral(" reports")) +
           QStringLiteral(" stored locally.");
}

// Same singular rule as `countText`; used as the delete button in the consent prompt.
QString AboutSettingsView::deleteButtonText(std::size_t count)
{
    return QStringLiteral("Delete ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" report") : QStringLiteral(" reports"));
}

AboutSettingsView::AboutSettingsView(AboutServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("aboutSettingsPane"));
    // Fixed width and expanding height match what `applyScale` sets.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Buttons, switches and section titles take the base size; texts set their own.
    ScaledFontModifier::apply(this, {.size = 13}, *m_services.preferences);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("aboutScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Texts wrap to the pane's width; only the licence viewer scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    m_content = new QWidget(scroll);
    m_form = new QVBoxLayout(m_content);
    m_form->setContentsMargins(kFormPadding, kFormPadding, kFormPadding, kFormPadding);
    scroll->setWidget(m_content);

    // Each builder adds to `m_form`, so this order is the on-screen order. `applyScale` below
    // needs `m_licenseViewer`, so it must come after `buildLicenses`.
    buildHeader();
    buildUpdates();
    buildSupport();
    buildCommandLineTool();
    buildComponents();
    buildDiagnostics();
    buildCrashReports();
    buildLicenses();
    // The stretch keeps the sections at the top when the pane is taller than its content.
    m_form->addStretch(1);

    // Only UI-scale keys resize the pane; other preference changes are ignored here.
    connect(m_services.preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applyScale();
    });
    applyScale();

    // Without `readVersions` the notices keep the empty versions `buildComponents` showed.
    if (m_services.readVersions) {
        QPointer<AboutSettingsView> self(this);
        // The read runs off the UI thread; its result is posted back to this view's thread, and
        // the `QPointer` drops it if the view has gone.
        m_versionReader = base::OwnedThread([self, read = m_services.readVersions, context = this] {
            ComponentVersions versions = read();
            postQueued(context, [self, versions = std::move(versions)] {
                if (self)
                    self->showNotices(versions);
            });
        });
    }
}

AboutSettingsView::~AboutSettingsView() = default;

// Each section is a group box with a vertical layout, which callers reach through `box->layout()`.
QWidget* AboutSettingsView::section(const QString& title, const QString& name)
{
    auto* box = new QGroupBox(title, m_content);
    box->setObjectName(name);
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    m_form->addWidget(box);
    return box;
}

void AboutSettingsView::buildHeader()
{
    auto* header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("aboutHeader"));
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    // The product name is 17 pt in the primary colour; the version line is selectable so it can be
    // copied.
    auto* name = caption(uiString(about_texts::kProductName), header, *m_services.preferences, 17, false);
    name->setObjectName(QStringLiteral("aboutProductName"));
    auto* version = caption(versionText(m_services.version, m_services.build), header, *m_services.preferences);
    version->setObjectName(QStringLiteral("aboutVersionText"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name);
    layout->addWidget(version);
    m_form->addWidget(header);
}

void AboutSettingsView::buildUpdates()
{
    QWidget* box = section(uiString(about_texts::kUpdatesSection), QStringLiteral("aboutUpdates"));
    auto* check = button(uiString(about_texts::kCheckForUpdates), "arrow.triangle.2.circlepath",
                         QStringLiteral("checkForUpdates"), box);
    auto* automatic = new QCheckBox(uiString(about_texts::kAutomaticChecks), box);
    automatic->setObjectName(QStringLiteral("automaticUpdateChecks"));
    box->layout()->addWidget(check);
    box->layout()->setAlignment(check, Qt::AlignLeft);
    box->layout()->addWidget(automatic);
    auto* reason = caption(uiString(about_texts::kNoUpdateFeed), box, *m_services.preferences);
    reason->setObjectName(QStringLiteral("updatesUnavailable"));
    box->layout()->addWidget(reason);
    UpdaterModel* updater = m_services.updater;
    // One refresh serves the first state and both updater signals. When checking is unavailable,
    // both controls are disabled and carry the reason as a tooltip.
    const auto refresh = [check, automatic, reason, updater] {
        const bool can = updater->canCheckForUpdates();
        check->setEnabled(can);
        automatic->setEnabled(can);
        reason->setVisible(!can);
        check->setToolTip(can ? QString() : reason->text());
        automatic->setToolTip(can ? QString() : reason->text());
        // Blocking signals stops `setChecked` from firing `toggled`, which would write the value
        // back to the updater.
        const QSignalBlocker block(automatic);
        automatic->setChecked(updater->automaticallyChecksForUpdates());
    };
    refresh();
    connect(updater, &UpdaterModel::canCheckForUpdatesChanged, this, refresh);
    connect(updater, &UpdaterModel::automaticallyChecksForUpdatesChanged, this, refresh);
    connect(check, &QPushButton::clicked, this, [updater] { updater->checkForUpdates(); });
    connect(automatic, &QCheckBox::toggled, this, [updater](bool on) { updater->setAutomaticallyChecksForUpdates(on); });
}

void AboutSettingsView::buildSupport()
{
    QWidget* box = section(uiString(about_texts::kSupportSection), QStringLiteral("aboutSupport"));
    auto* row = new QWidget(box);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* contact = button(uiString(about_texts::kContactSupport), "safari", QStringLiteral("contactSupport"), row);
    auto* secure = caption(uiString(about_texts::kSecureWebForm), row, *m_services.preferences);
    rowLayout->addWidget(contact);
    rowLayout->addWidget(secure);
    rowLayout->addStretch(1);
    auto* quickStart = button(uiString(about_texts::kQuickStartGuide), "book", QStringLiteral("quickStartGuide"), box);
    box->layout()->addWidget(row);
    box->layout()->addWidget(quickStart);
    box->layout()->setAlignment(quickStart, Qt::AlignLeft);
    // Without support both buttons are disabled, show the reason, and get no click handlers.
    if (!m_services.support) {
        contact->setEnabled(false);
        quickStart->setEnabled(false);
        auto* reason = caption(uiString(about_texts::kSupportUnavailable), box, *m_services.preferences);
        reason->setObjectName(QStringLiteral("supportUnavailable"));
        box->layout()->addWidget(reason);
        contact->setToolTip(reason->text());
        quickStart->setToolTip(reason->text());
        return;
    }
    connect(contact, &QPushButton::clicked, this, [this] {
        m_services.support->contactSupport(uiString(about_texts::kProductName) + uiString(about_texts::kSupportSubjectSuffix));
    });
    connect(quickStart, &QPushButton::clicked, this, [this] { m_services.support->openQuickStart(); });
}

void AboutSettingsView::buildCommandLineTool()
{
    // No installer, no command-line section.
    if (!m_services.cliInstaller)
        return;
    m_form->addWidget(new CLIInstallSection({.preferences = m_services.preferences,
                                             .installer = *m_services.cliInstaller,
                                             .administratorRun = m_services.cliAdministratorRun},
                                            m_content));
}

void AboutSettingsView::buildComponents()
{
    QWidget* box = section(uiString(about_texts::kComponentsSection), QStringLiteral("aboutComponents"));
    box->layout()->addWidget(caption(uiString(about_texts::kComponentsCaption), box, *m_services.preferences));
    m_noticeRows = new QWidget(box);
    m_noticeRows->setObjectName(QStringLiteral("noticeRows"));
    auto* rows = new QVBoxLayout(m_noticeRows);
    rows->setContentsMargins(0, 0, 0, 0);
    box->layout()->addWidget(m_noticeRows);
    const QString page = uiString(kSourceDownloadPage);
    // The source link appears only when the page is a strictly valid https URL; otherwise it is
    // left out.
    if (QUrl url(page, QUrl::StrictMode); url.isValid() && url.scheme() == QStringLiteral("https")) {
        auto* link = button(uiString(about_texts::kCorrespondingSource), "safari", QStringLiteral("correspondingSource"), box);
        link->setFlat(true);
        ScaledFontModifier::apply(link, {.size = 11}, *m_services.preferences);
        connect(link, &QPushButton::clicked, this, [this, url] {
            openWithDesktop(
                url,
                [this, url](bool opened) {
                    // Failing to open the page shows an alert only when an alerts service exists.
                    if (!opened && m_services.alerts)
                        tellCannotOpenPage(*m_services.alerts, window(), url);
                },
                this);
        });
        box->layout()->addWidget(link);
        box->layout()->setAlignment(link, Qt::AlignLeft);
    }
    // Rows are filled at once from empty versions; `showNotices` runs again when the real ones
    // arrive.
    showNotices(ComponentVersions{});
}

void AboutSettingsView::showNotices(const ComponentVersions& versions)
{
    auto* rows = static_cast<QVBoxLayout*>(m_noticeRows->layout());
    // Each existing row is removed and deleted first, so repeated calls replace the rows rather
    // than add to them.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& notice : openSourceNotices(versions)) {
        auto* row = new QWidget(m_noticeRows);
        row->setObjectName(QStringLiteral("noticeRow"));
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(caption(QString::fromStdString(notice.title), row, *m_services.preferences, 11, false));
        layout->addWidget(caption(QString::fromStdString(notice.text), row, *m_services.preferences, 10));
        rows->addWidget(row);
    }
}

void AboutSettingsView::buildDiagnostics()
{
    QWidget* box = section(uiString(about_texts::kDiagnosticsSection), QStringLiteral("aboutDiagnostics"));
    auto* layout = box->layout();
    layout->addWidget(caption(uiString(about_texts::kDiagnosticsCaption), box, *m_services.preferences));
    m_copyDiagnostics = button(uiString(about_texts::kCopyDiagnostics), "doc.on.clipboard",
                               QStringLiteral("copyDiagnostics"), box);
    m_copyAndOpen = button(uiString(about_texts::kCopyAndOpenSupportForm), "safari", QStringLiteral("copyAndOpenSupportForm"), box);
    layout->addWidget(m_copyDiagnostics);
    layout->addWidget(m_copyAndOpen);
    layout->setAlignment(m_copyDiagnostics, Qt::AlignLeft);
    layout->setAlignment(m_copyAndOpen, Qt::AlignLeft);
    // Without support the buttons get no handlers; `showDiagnosticsState` also keeps them
    // disabled.
    if (m_services.support) {
        connect(m_copyDiagnostics, &QPushButton::clicked, this, [this] { startDiagnosticsTask(false); });
        connect(m_copyAndOpen, &QPushButton::clicked, this, [this] { startDiagnosticsTask(true); });
    } else {
        const QString reason = uiString(about_texts::kSupportUnavailable);
        m_copyDiagnostics->setToolTip(reason);
        m_copyAndOpen->setToolTip(reason);
    }
    m_clearRecentErrors = button(uiString(about_texts::kClearRecentErrors), "trash", QStringLiteral("clearRecentErrors"), box);
    // Hidden until `refreshOnAppear` finds recent errors.
    m_clearRecentErrors->hide();
    connect(m_clearRecentErrors, &QPushButton::clicked, this, [this] { clearRecentErrors(); });
    layout->addWidget(m_clearRecentErrors);
    layout->setAlignment(m_clearRecentErrors, Qt::AlignLeft);
    layout->addWidget(caption(uiString(about_texts::kDeeperLogsCaption), box, *m_services.preferences));

    auto* row = new QWidget(box);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* command = caption(uiString(about_texts::kLogCommand), row, *m_services.preferences, 10);
    command->setObjectName(QStringLiteral("logCommand"));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Applied after `caption`'s own font, so the command shows monospaced.
    ScaledFontModifier::apply(command, {.size = 10, .design = FontDesign::monospaced}, *m_services.preferences);
    m_copyLogCommand = new QToolButton(row);
    m_copyLogCommand->setObjectName(QStringLiteral("copyLogCommand"));
    m_copyLogCommand->setAutoRaise(true);
    m_copyLogCommand->setToolTip(uiString(about_texts::kCopyCommandHelp));
    connect(m_copyLogCommand, &QToolButton::clicked, this, [this] { copyLogCommand(); });
    rowLayout->addWidget(command, 1, Qt::AlignTop);
    rowLayout->addWidget(m_copyLogCommand, 0, Qt::AlignTop);
    layout->addWidget(row);
    showDiagnosticsState();
}

void AboutSettingsView::showDiagnosticsState()
{
    // Label priority: collecting, then copied, then the default. Once a task completes, the copied
    // text and checkmark stay until the next task starts. Both buttons are enabled only with
    // support and while nothing is being collected.
    const bool available = m_services.support != nullptr;
    m_copyDiagnostics->setText(m_collectingDiagnostics ? uiString(about_texts::kCollectingDiagnostics)
                               : m_diagnosticsCopied   ? uiString(about_texts::kCopiedToClipboard)
                                                       : uiString(about_texts::kCopyDiagnostics));
    m_copyDiagnostics->setAccessibleName(m_copyDiagnostics->text());
    m_copyDiagnostics->setIcon(symbolIcon(m_diagnosticsCopied ? "checkmark" : "doc.on.clipboard"));
    m_copyDiagnostics->setEnabled(available && !m_collectingDiagnostics);
    m_copyAndOpen->setEnabled(available && !m_collectingDiagnostics);
    m_clearRecentErrors->setVisible(m_hasRecentErrors);
    m_copyLogCommand->setIcon(symbolIcon(m_logCommandCopied ? "checkmark" : "doc.on.doc"));
    m_copyLogCommand->setAccessibleName(uiString(m_logCommandCopied ? about_texts::kCommandCopied : about_texts::kCopyLogCommand));
}

void AboutSettingsView::buildCrashReports()
{
    QWidget* box = section(uiString(about_texts::kCrashReportsSection), QStringLiteral("aboutCrashReports"));
    auto* layout = box->layout();
    // The switch's words are longer than the pane is wide: a wrapping label beside it shows
    // them, and the switch carries them as its name.
    auto* consentRow = new QWidget(box);
    auto* consentLayout = new QHBoxLayout(consentRow);
    consentLayout->setContentsMargins(0, 0, 0, 0);
    m_consent = new QCheckBox(consentRow);
    m_consent->setObjectName(QStringLiteral("crashReportsConsent"));
    m_consent->setAccessibleName(uiString(about_texts::kCrashConsent));
    auto* consentLabel = caption(uiString(about_texts::kCrashConsent), consentRow, *m_services.preferences, 13, false);
    consentLabel->setBuddy(m_consent);
    consentLayout->addWidget(m_consent, 0, Qt::AlignTop);
    consentLayout->addWidget(consentLabel, 1);
    // Set before the `toggled` connection, so the stored value is shown without being written
    // back. An unset key reads as off.
    m_consent->setChecked(m_services.preferences->store().boolValue(kDiagnosticsConsentKey).value_or(false));
    // Each toggle stores the choice, ignoring the store's result, then registers or unregisters
    // the crash collector.
    connect(m_consent, &QCheckBox::toggled, this, [this](bool on) {
        (void)m_services.preferences->set(std::string(kDiagnosticsConsentKey), on);
        setCrashReportConsent(on);
    });
    layout->addWidget(consentRow);
    layout->addWidget(caption(uiString(about_texts::kCrashCaption), box, *m_services.preferences));
    // Empty until `showCrashReports` fills it.
    m_countLine = caption(QString(), box, *m_services.preferences, 11, false);
    m_countLine->setObjectName(QStringLiteral("crashReportCount"));
    layout->addWidget(m_countLine);

    m_reportButtons = new QWidget(box);
    auto* row = new QHBoxLayout(m_reportButtons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* contact = button(uiString(about_texts::kCrashContactSupport), "safari", QStringLiteral("crashContactSupport"),
                           m_reportButtons);
    auto* reveal = button(uiString(about_texts::kRevealReports), "folder", QStringLiteral("revealCrashReports"), m_reportButtons);
    auto* deleteAll = button(uiString(about_texts::kDeleteAll), "trash", QStringLiteral("deleteAllCrashReports"), m_reportButtons);
    row->addWidget(contact, 0, Qt::AlignVCenter);
    row->addWidget(reveal, 0, Qt::AlignVCenter);
    row->addWidget(deleteAll, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addWidget(m_reportButtons);
    if (m_services.support)
        connect(contact, &QPushButton::clicked, this,
                [this] { m_services.support->contactSupport(uiString(about_texts::kCrashReportSubject)); });
    else {
        contact->setEnabled(false);
        contact->setToolTip(uiString(about_texts::kSupportUnavailable));
    }
    connect(reveal, &QPushButton::clicked, this, [this] {
        // Reveals the folder only when a revealer was given; its result is ignored.
        if (m_services.revealReports)
            (void)m_services.revealReports(m_services.reporter->reportsDirectory());
    });
    connect(deleteAll, &QPushButton::clicked, this, [this] { deleteAllCrashReports(); });
    // `m_crashReports` is still empty here, so the count and buttons stay hidden until the pane is
    // shown.
    showCrashReports();
}

void AboutSettingsView::showCrashReports()
{
    const bool any = !m_crashReports.empty();
    m_countLine->setText(any ? countText(m_crashReports.size()) : QString());
    m_countLine->setAccessibleName(m_countLine->text());
    m_countLine->setVisible(any);
    m_reportButtons->setVisible(any);
}

void AboutSettingsView::buildLicenses()
{
    QWidget* box = section(uiString(about_texts::kLicensesSection), QStringLiteral("aboutLicenses"));
    auto* row = new QWidget(box);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(uiString(about_texts::kShowLicense), row);
    m_licensePicker = new PaneComboBox(row);
    m_licensePicker->setObjectName(QStringLiteral("licensePicker"));
    m_licensePicker->setAccessibleName(uiString(about_texts::kShowLicense));
    // Long titles must not widen the pane.
    m_licensePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_licensePicker->setMinimumContentsLength(16);
    label->setBuddy(m_licensePicker);
    // Items follow `kBundledLicenses` in order, so a picker index is an index into that list.
    for (const auto& info : kBundledLicenses)
        m_licensePicker->addItem(uiString(info.title));
    rowLayout->addWidget(label);
    rowLayout->addWidget(m_licensePicker, 1);
    box->layout()->addWidget(row);

    m_licenseViewer = new QPlainTextEdit(box);
    m_licenseViewer->setObjectName(QStringLiteral("licenseViewer"));
    m_licenseViewer->setAccessibleName(uiString(about_texts::kLicensesSection));
    m_licenseViewer->setReadOnly(true);
    // As wide as the viewer: long lines wrap rather than run off to the side.
    m_licenseViewer->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_licenseViewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_licenseViewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_licenseViewer->document()->setDocumentMargin(8);
    ScaledFontModifier::apply(m_licenseViewer, {.size = 9, .design = FontDesign::monospaced}, *m_services.preferences);
    box->layout()->addWidget(m_licenseViewer);
    // Adding the first item set index 0 before this connection, so the first licence is loaded by
    // `refreshOnAppear`, not here.
    connect(m_licensePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index −1 (cleared picker) and out-of-range values are ignored, as is reselecting the
        // licence already shown.
        if (index < 0 || static_cast<std::size_t>(index) >= kBundledLicenses.size())
            return;
        const BundledLicense chosen = kBundledLicenses[static_cast<std::size_t>(index)].license;
        if (chosen == m_selectedLicense)
            return;
        m_selectedLicense = chosen;
        loadSelectedLicenseText(chosen);
    });
}

void AboutSettingsView::loadSelectedLicenseText(BundledLicense license)
{
    // An unreadable file shows the unavailable text. That text is not empty, so `refreshOnAppear`
    // does not try the file again.
    const auto loaded = readLicenseText(bundledLicenseInfo(license).file, m_services.licenseRoots);
    m_licenseText = loaded ? QString::fromStdString(*loaded) : uiString(about_texts::kLicenseUnavailable);
    m_licenseViewer->setPlainText(m_licenseText);
}

void AboutSettingsView::applyScale()
{
    const double scale = currentUIScale(*m_services.preferences);
    // With no screen, or no visible frame, the size is computed without a screen height.
    const auto frame = m_services.screen ? m_services.screen->mainScreenVisibleFrame() : std::nullopt;
    // Its width is fixed; its scrolling form reaches the window's bottom when another pane makes
    // the window taller, as the other panes' forms do.
    m_paneSize = paneSize(scale, frame ? std::optional(frame->height()) : std::nullopt);
    setFixedWidth(m_paneSize.width());
    setMinimumHeight(m_paneSize.height());
    // The minimum height is the computed size; the maximum is lifted so the form can grow with a
    // taller window.
    setMaximumHeight(QWIDGETSIZE_MAX);
    updateGeometry();
    m_licenseViewer->setFixedHeight(scaledMetric(kViewerHeight, scale));
}

void AboutSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshOnAppear();
}

void AboutSettingsView::refreshOnAppear()
{
    // Licence text is read on first show; once set it stays.
    if (m_licenseText.isEmpty())
        loadSelectedLicenseText(m_selectedLicense);
    // Crash reports and recent errors are read again on each show, since they change outside this
    // pane.
    m_crashReports = m_services.reporter->storedReports();
    m_hasRecentErrors = !RecentEngineErrors(m_services.preferences->store()).entries().empty();
    showCrashReports();
    showDiagnosticsState();
}

void AboutSettingsView::setCrashReportConsent(bool on)
{
    // Turning consent on only registers the collector. Turning it off unregisters it and, if
    // reports are stored, asks whether to delete them.
    if (on) {
        m_services.reporter->registerCollector();
        return;
    }
    m_services.reporter->unregisterCollector();
    if (m_crashReports.empty())
        return;
    // Keep is the default; only the second button deletes.
    const AlertRequest request{.title = uiString(about_texts::kDeletePromptTitle),
                               .informativeText = uiString(about_texts::kDeletePromptMessage),
                               .buttons = {uiString(about_texts::kKeep), deleteButtonText(m_crashReports.size())},
                               .style = AlertStyle::warning,
                               .defaultButton = 0};
    QPointer<AboutSettingsView> self(this);
    m_services.alerts->showAlert(window(), request, [self](int response) {
        // Only the second button, and only while the view still exists, deletes the reports.
        if (self && response == kAlertFirstButtonResponse + 1)
            self->deleteAllCrashReports();
    });
}

void AboutSettingsView::deleteAllCrashReports()
{
    // The local list is cleared without reading the reporter again.
    m_services.reporter->deleteAllReports();
    m_crashReports.clear();
    showCrashReports();
}

void AboutSettingsView::clearRecentErrors()
{
    m_services.preferences->remove(kRecentEngineErrorsKey);
    // The button hides as soon as the stored errors are removed.
    m_hasRecentErrors = false;
    showDiagnosticsState();
}

void AboutSettingsView::copyLogCommand()
{
    m_services.clipboard->setText(uiString(about_texts::kLogCommand));
    // Nothing in this view sets the flag back, so the checkmark stays for the view's life.
    m_logCommandCopied = true;
    showDiagnosticsState();
}

void AboutSettingsView::startDiagnosticsTask(bool openSupportForm)
{
    // Collecting disables both buttons, so a second task cannot start while one runs; the
    // completion always marks the diagnostics copied.
    m_collectingDiagnostics = true;
    m_diagnosticsCopied = false;
    showDiagnosticsState();
    QPointer<AboutSettingsView> self(this);
    m_services.support->copyDiagnostics(openSupportForm, [self] {
        if (!self)
            return;
        self->m_collectingDiagnostics = false;
        self->m_diagnosticsCopied = true;
        self->showDiagnosticsState();
    });
}

} // namespace kestrova::app
