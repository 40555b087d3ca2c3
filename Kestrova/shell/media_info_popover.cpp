/*
 * MediaInfoLoader caches one probe result per queue item and side, keyed by item id and an output
 * flag. It runs each ffprobe on a thread it owns and posts the result back through the
 * application's event loop. MediaInfoPopover asks the loader to open its key when shown and
 * rebuilds its content from state() whenever the loader emits changed for that key. When hidden,
 * it closes the key, which cancels a probe still running. Entries of items that leave the model
 * are erased. A result for an erased or replaced entry is dropped by comparing load pointers.
 */
#include "Kestrova/shell/media_info_popover.h"

#include "Kestrova/queue/queue_model.h"
#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QStringList>
#include <QVBoxLayout>


namespace kestrova::app {

namespace {

// The grace passed to every cancel of a running probe.
constexpr double kCancelGraceSeconds = 5.0;

} // namespace

// The thread and its posted call each hold this, so the runner lives as long as the probe even
// after its entry is erased; the entry's pointer also identifies which load a result belongs to.
struct MediaInfoLoader::Load {
    base::ProcessRunner runner;
};

MediaInfoLoader::MediaInfoLoader(QueueModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    connect(&m_model, &QueueModel::itemsChanged, this, &MediaInfoLoader::forgetRemovedItems);
}

MediaInfoLoader::~MediaInfoLoader()
{
    // Every running probe is asked to stop before the threads are joined.
    for (auto& [key, entry] : m_entries) {
        if (!entry.running)
            continue;
        entry.running->runner.cancel(kCancelGraceSeconds);
    }
    // Forgotten loads were cancelled when their entries went; every thread is waited for here.
    m_loads.joinAll();
}

MediaInfoLoader::State MediaInfoLoader::state(const Key& key) const
{
    // A missing entry gives a default State: no rows, no error, not running.
    const auto found = m_entries.find({key.id, key.output});
    if (found == m_entries.end())
        return {};
    return {found->second.rows, found->second.errorText, found->second.running != nullptr};
}

void MediaInfoLoader::open(const Key& key)
{
    // operator[] creates the entry on first open. An entry already holding rows, an error or a
    // running load is left as it is, so reopening reuses the cached result.
    Entry& entry = m_entries[{key.id, key.output}];
    if (entry.rows || entry.errorText || entry.running)
        return;
    const QueueItem* item = nullptr;
    // No break, so if two items shared an id the last would be used.
    for (const auto& candidate : m_model.items())
        if (candidate.id == key.id)
            item = &candidate;
    // An unknown id starts nothing, and neither does the output side of an item that is not done.
    if (!item)
        return;
    std::filesystem::path file = item->source;
    if (key.output) {
        const auto* done = std::get_if<QueueItem::State::Done>(&item->state.value);
        if (!done)
            return;
        file = done->output;
    }
    if (!m_model.tools()) {
        // Cached like a probe error, so later openings of this key do not retry.
        entry.errorText = std::string(kFFprobeUnavailableText);
        emit changed(key.id, key.output);
        return;
    }
    const std::filesystem::path ffprobe = m_model.tools()->ffprobe;
    auto load = std::make_shared<Load>();
    entry.running = load;
    // The pointer is null if the loader is gone before the posted call runs, and the result is
    // then dropped.
    QPointer<MediaInfoLoader> self(this);
    // The thread keeps the load alive; its result comes back through the event loop.
    m_loads.start([self, key, load, file, ffprobe] {
        auto result = MediaDetails::load(file, ffprobe, load->runner);
        // Posting to the application object runs finished on the GUI thread.
        postQueued(QCoreApplication::instance(), [self, key, load, result = std::move(result)]() mutable {
            if (self)
                self->finished(key, load, std::move(result));
        });
    });
    emit changed(key.id, key.output);
}

void MediaInfoLoader::finished(const Key& key, const std::shared_ptr<Load>& load,
                               std::expected<MediaDetails::Rows, MediaDetails::LoadError> result)
{
    const auto found = m_entries.find({key.id, key.output});
    // A different load means the entry was erased or a newer load replaced it, so this result is
    // stale.
    if (found == m_entries.end() || found->second.running != load)
        return;
    Entry& entry = found->second;
    // Clearing this before storing lets a cancelled key, which ends with neither rows nor error,
    // be opened again.
    entry.running.reset();
    if (result) {
        entry.rows = std::move(*result);
    } else {
        // A cancelled load keeps nothing: the next opening runs ffprobe again.
        std::string text = MediaDetails::errorText(result.error());
        if (!text.empty())
            entry.errorText = std::move(text);
    }
    emit changed(key.id, key.output);
}

void MediaInfoLoader::close(const Key& key)
{
    const auto found = m_entries.find({key.id, key.output});
    // Only cancels; the entry stays, so a result that already arrived stays cached.
    if (found != m_entries.end() && found->second.running)
        found->second.running->runner.cancel(kCancelGraceSeconds);
}

void MediaInfoLoader::forgetRemovedItems()
{
    // Entries are keyed by id and side, so both sides of a removed item go.
    QSet<QUuid> present;
    for (const auto& item : m_model.items())
        present.insert(item.id);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (present.contains(entry->first.first)) {
            ++entry;
            continue;
        }
        // A running load ends on its own; its result finds no entry and is dropped.
        if (entry->second.running)
            entry->second.running->runner.cancel(kCancelGraceSeconds);
        entry = m_entries.erase(entry);
    }
}

MediaInfoPopover::MediaInfoPopover(MediaInfoLoader& loader, const LivePreferences& preferences, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_loader(&loader), m_preferences(preferences)
{
    setObjectName(QStringLiteral("mediaInfoPopover"));
    setFrameShape(QFrame::StyledPanel);
    // It takes the keyboard when it opens, so a screen reader hears it open and reads it.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Signals for other keys are ignored; showFor may point the popover at a different key later.
    connect(&loader, &MediaInfoLoader::changed, this, [this](const QUuid& id, bool output) {
        if (m_key && m_key->id == id && m_key->output == output)
            refresh();
    });
}

void MediaInfoPopover::showFor(const MediaInfoLoader::Key& key, const QRect& button)
{
    if (!m_loader)
        return;
    m_key = key;
    const double scale = currentUIScale(m_preferences);
    // The width is fixed before the first refresh, so place can measure wrapped rows at that
    // width.
    setFixedWidth(static_cast<int>(320 * scale));
    m_button = button;
    // Opening first means the first refresh already shows the busy bar, a cached result or the
    // unavailable text.
    m_loader->open(key);
    refresh();
    show();
    setFocus(Qt::PopupFocusReason);
}

void MediaInfoPopover::place()
{
    // Activating first brings the new content's size hints up to date before they are measured.
    layout()->activate();
    // Wrapped values need the height they take at the popover's fixed width.
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height());
    // Above the button, as far as the screen allows.
    QPoint at(m_button.center().x() - width() / 2, m_button.top() - height() - 4);
    // Only the top and left are held at zero: a button near the top gets the popover at y 0,
    // overlapping it.
    at.setY(std::max(0, at.y()));
    at.setX(std::max(0, at.x()));
    move(at);
}

void MediaInfoPopover::refresh()
{
    if (!m_key || !m_loader)
        return;
    // Each refresh discards the old content and builds it anew; on the first call the pointer is
    // null and the delete does nothing.
    delete m_content;
    m_content = new QWidget(this);
    const double scale = currentUIScale(m_preferences);
    const QFont font = scaledFont({.size = 10}, scale);
    m_content->setFont(font);
    auto* grid = new QGridLayout(m_content);
    const int padding = static_cast<int>(12 * scale);
    grid->setContentsMargins(padding, padding, padding, padding);
    grid->setHorizontalSpacing(static_cast<int>(12 * scale));
    grid->setVerticalSpacing(static_cast<int>(4 * scale));
    const MediaInfoLoader::State state = m_loader->state(*m_key);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, uiColor(UiColor::secondary, palette()));
    // What a screen reader reads of it as it opens, and again once the load ends.
    QStringList read;
    if (state.rows) {
        for (const auto& entry : *state.rows)
            read << QString::fromStdString(entry.label) + QStringLiteral(": ") + QString::fromStdString(entry.value);
    } else if (state.errorText) {
        read << QString::fromStdString(*state.errorText);
    }
    setAccessibleDescription(read.join(QLatin1Char('\n')));
    // Rows win over an error; with neither, the load is still running and a busy bar shows.
    if (state.rows) {
        int row = 0;
        for (const auto& entry : *state.rows) {
            auto* label = new QLabel(QString::fromStdString(entry.label), m_content);
            label->setPalette(secondary);
            auto* value = new QLabel(QString::fromStdString(entry.value), m_content);
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setWordWrap(true);
            grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
            // Unaligned, so a wrapped value takes the column's whole width.
            value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(value, row, 1);
            ++row;
        }
        grid->setColumnStretch(1, 1);
    } else if (state.errorText) {
        auto* text = new QLabel(QString::fromStdString(*state.errorText), m_content);
        text->setObjectName(QStringLiteral("mediaInfoError"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setPalette(secondary);
        grid->addWidget(text, 0, 0);
    } else {
        auto* busy = new QProgressBar(m_content);
        // A 0 to 0 range makes the bar an indeterminate busy indicator.
        busy->setRange(0, 0);
        busy->setMaximumWidth(static_cast<int>(60 * scale));
        busy->setTextVisible(false);
        grid->addWidget(busy, 0, 0, Qt::AlignLeft);
    }
    layout()->addWidget(m_content);
    // A child made after its parent was shown stays hidden until shown itself.
    m_content->show();
    place();
}

void MediaInfoPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Hiding cancels a running probe; a cached result stays for the next showing.
    if (m_key && m_loader)
        m_loader->close(*m_key);
}

} // namespace kestrova::app
