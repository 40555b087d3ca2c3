#include "Kestrova/kit/file_panel.h"

#include "Kestrova/kit/file_chooser_portal.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/scaled_style.h"
#include "Kestrova/kit/screen_info.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kestrova::app {

namespace {

// Qt's panel at a size where the names and the other columns read whole.
constexpr QSize kSmallestPanel{760, 480};
constexpr QSize kLargestPanel{1100, 720};
constexpr int kPlacesWidth = 120;

// The application's interface scale, which its style carries; 1 without it.
double applicationScale()
{
    const auto* style = qobject_cast<const ScaledStyle*>(QApplication::style());
    return style ? style->scale() : 1.0;
}

void sizeForReading(QFileDialog* panel, QWidget* parent)
{
    const QRect area = visibleFrameOf(parent ? parent->screen() : nullptr).value_or(QRect(QPoint(0, 0), kSmallestPanel));
    const double scale = applicationScale();
    const QSize size = QSize(area.width() * 3 / 5, area.height() * 3 / 5)
                           .expandedTo(kSmallestPanel * scale)
                           .boundedTo(kLargestPanel * scale)
                           .boundedTo(area.size());
    panel->resize(size);
    panel->setViewMode(QFileDialog::Detail);
    if (auto* view = panel->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // The places beside the files wide enough for their names at the text size.
    if (auto* splitter = panel->findChild<QSplitter*>(QStringLiteral("splitter")); splitter) {
        const int places = static_cast<int>(kPlacesWidth * scale);
        splitter->setSizes({places, std::max(size.width() - places, 1)});
    }
}

QFileDialog* makeQtPanel(QWidget* parent, const FilePanelRequest& request)
{
    using Kind = FilePanelRequest::Kind;
    auto* panel = new QFileDialog(parent);
    panel->setObjectName(request.qtObjectName);
    // A window takes no font from the one it opens over: the panel's names and fields get the
    // interface scale the application's style carries.
    if (qobject_cast<const ScaledStyle*>(QApplication::style()))
        panel->setFont(scaledFont({}, applicationScale()));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setWindowTitle(request.title);
    switch (request.kind) {
    case Kind::openFiles:
        panel->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Kind::openFolder:
        panel->setOption(QFileDialog::ShowDirsOnly, true);
        panel->setFileMode(QFileDialog::Directory);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Kind::saveFile:
        // Qt's own question before replacing a file runs a nested loop; the caller asks through
        // the presenter once the panel has closed instead.
        panel->setOption(QFileDialog::DontConfirmOverwrite, true);
        panel->setFileMode(QFileDialog::AnyFile);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        break;
    }
    if (!request.acceptLabel.isEmpty())
        panel->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (request.kind != Kind::openFolder && !request.patterns.isEmpty())
        panel->setNameFilter(request.filterName + QStringLiteral(" (") + request.patterns.join(QLatin1Char(' ')) +
                             QStringLiteral(")"));
    panel->setDirectory(request.folder ? pathText(*request.folder) : QDir::homePath());
    if (request.kind == Kind::saveFile && !request.proposedName.isEmpty())
        panel->selectFile(request.proposedName);
    if (!request.qtNote.isEmpty()) {
        auto* label = new QLabel(request.qtNote, panel);
        label->setObjectName(request.qtObjectName + QStringLiteral("Message"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    sizeForReading(panel, parent);
    return panel;
}

void presentQtPanel(ModalPresenter& presenter, QWidget* parent, FilePanelRequest request, FilePanelDone done)
{
    presenter.present(
        parent, [request](QWidget* window) { return makeQtPanel(window, request); },
        [done = std::move(done)](QDialog* dialog, int result) {
            std::vector<std::filesystem::path> chosen;
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            if (panel && result == QDialog::Accepted) {
                for (const QString& file : panel->selectedFiles())
                    chosen.push_back(textPath(file));
            }
            if (done)
                done(std::move(chosen));
        });
}

} // namespace

// The desktop's chooser stands in the presenter's queue as a dialog that is never drawn: modal
// over its window as Qt's panel would be, so the window takes no input while the chooser is up,
// and answered when the portal answers.
class DesktopChooserPanel final : public QDialog {
    Q_OBJECT
public:
    // The result when the desktop's chooser failed and Qt's panel must stand in.
    static constexpr int kFailed = 2;

    DesktopChooserPanel(QWidget* parent, FileChooserPortal* portal, FilePanelRequest request)
        : QDialog(parent), m_portal(portal), m_request(std::move(request))
    {
        setObjectName(QStringLiteral("desktopFileChooser"));
        setWindowTitle(m_request.title);
        setAttribute(Qt::WA_DontShowOnScreen);
    }

    ~DesktopChooserPanel() override
    {
        // Gone with its window: the desktop's chooser goes too.
        if (m_asked && m_portal)
            m_portal->close(*m_asked);
    }

    void setVisible(bool visible) override
    {
        QDialog::setVisible(visible);
        if (!visible || m_started)
            return;
        m_started = true;
        // After open() has returned, so an answer never arrives inside it.
        QMetaObject::invokeMethod(
            this, [this] { whenPortalKnown(); }, Qt::QueuedConnection);
    }

    const std::vector<std::filesystem::path>& chosen() const { return m_chosen; }

private:
    void whenPortalKnown()
    {
        if (!m_portal) {
            done(kFailed);
            return;
        }
        m_portal->whenKnown(this, [this] { ask(); });
    }

    void ask()
    {
        if (!m_portal || m_portal->answers(m_request.kind) != true) {
            done(kFailed);
            return;
        }
        QPointer<DesktopChooserPanel> self(this);
        m_asked = m_portal->ask(m_request, parentWindowHandle(),
                                [self](FileChooserPortal::Outcome outcome, std::vector<std::filesystem::path> chosen) {
                                    if (!self)
                                        return;
                                    self->m_asked.reset();
                                    if (outcome == FileChooserPortal::Outcome::chosen) {
                                        self->m_chosen = std::move(chosen);
                                        self->accept();
                                    } else if (outcome == FileChooserPortal::Outcome::cancelled) {
                                        self->reject();
                                    } else {
                                        self->done(kFailed);
                                    }
                                });
    }

    // The window the desktop puts its chooser over; only X11 has a handle to give.
    QString parentWindowHandle() const
    {
        QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
        if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
            return {};
        return QStringLiteral("x11:") + QString::number(quint64(window->winId()), 16);
    }

    QPointer<FileChooserPortal> m_portal;
    FilePanelRequest m_request;
    std::optional<std::uint64_t> m_asked;
    bool m_started = false;
    std::vector<std::filesystem::path> m_chosen;
};

void presentFilePanel(ModalPresenter& presenter, QWidget* parent, FilePanelRequest request, FilePanelDone done)
{
    QPointer<FileChooserPortal> portal = FileChooserPortal::applicationPortal();
    if (!portal || portal->answers(request.kind) == false) {
        presentQtPanel(presenter, parent, std::move(request), std::move(done));
        return;
    }
    QPointer<QWidget> window(parent);
    const bool hadParent = parent != nullptr;
    presenter.present(
        parent, [portal, request](QWidget* owner) { return new DesktopChooserPanel(owner, portal, request); },
        [&presenter, window, hadParent, request, done = std::move(done)](QDialog* dialog, int result) mutable {
            auto* panel = qobject_cast<DesktopChooserPanel*>(dialog);
            if (panel && result == DesktopChooserPanel::kFailed && (window || !hadParent)) {
                presentQtPanel(presenter, window, std::move(request), std::move(done));
                return;
            }
            std::vector<std::filesystem::path> chosen;
            if (panel && result == QDialog::Accepted)
                chosen = panel->chosen();
            if (done)
                done(std::move(chosen));
        });
}

} // namespace kestrova::app

#include "file_panel.moc"
