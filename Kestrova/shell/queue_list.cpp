#include "Kestrova/shell/queue_list.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/ui_colors.h"
#include "Kestrova/shell/ui_icons.h"
#include "converter_engine/number_text.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrova::app {

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string stagedBase(const std::optional<ActionID>& action)
{
    if (!action)
        return "No action chosen";
    if (action->is<ActionID::ExtractAudio>())
        return "Audio extraction selected";
    if (action->is<ActionID::FastCut>())
        return "Fast cut selected";
    if (action->is<ActionID::Transcribe>())
        return "Transcription selected";
    if (action->is<ActionID::Frames>())
        return "Frames selected";
    return "Conversion selected";
}

struct StateLook {
    std::string_view symbol;
    UiColor color;
};

constexpr int kRowPadding = 8;
constexpr int kIconSize = 20;

} // namespace

std::string queueRowSubtitle(const QueueItem& item, const std::optional<ActionID>& selectedAction)
{
    if (item.descriptor) {
        std::string text = item.descriptor->rowSubtitle;
        const auto* join = item.kind ? std::get_if<JobKind::Join>(&item.kind->value) : nullptr;
        if (join)
            text += " \u00B7 joined ranges";
        else if (item.trimLabel)
            text += " \u00B7 trim " + *item.trimLabel;
        return text;
    }
    if (!item.state.is<QueueItem::State::NeedsPreset>())
        return {};
    const std::string base = stagedBase(selectedAction);
    if (item.pendingClips && selectedAction &&
        (selectedAction->is<ActionID::Transcribe>() || selectedAction->is<ActionID::Frames>()))
        return "Clip list needs a conversion preset";
    if (item.pendingClips) {
        if (item.pendingClipMode == ClipExportMode::separate)
            return base + " \u00B7 " + engine::formatInt(static_cast<std::int64_t>(item.pendingClips->size())) + " clips";
        return base + " \u00B7 one joined output";
    }
    if (item.pendingTrim) {
        const auto label = trimRangeLabel(*item.pendingTrim);
        return label ? base + " \u00B7 trim " + *label : base + " \u00B7 whole file";
    }
    return base;
}

QueueListModel::QueueListModel(QueueModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
    rebuild();
    connect(&m_model, &QueueModel::itemsChanged, this, [this] {
        beginResetModel();
        rebuild();
        endResetModel();
    });
    connect(&m_model, &QueueModel::itemChanged, this, &QueueListModel::itemChanged);
    // Staged rows say what the selected action would do.
    connect(&m_model, &QueueModel::selectedActionIDChanged, this, [this] {
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1), {subtitleRole});
    });
}

void QueueListModel::rebuild()
{
    m_rows.clear();
    const auto& items = m_model.items();
    m_rows.reserve(static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        m_rows.insert(items[i].id, static_cast<int>(i));
}

void QueueListModel::itemChanged(const QUuid& id)
{
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

int QueueListModel::rowOf(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_model.items().size());
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const QueueItem& item = m_model.items()[static_cast<std::size_t>(index.row())];
    using S = QueueItem::State;
    switch (role) {
    case Qt::DisplayRole: return fromStd(displayName(item));
    case idRole: return item.id;
    case subtitleRole: return fromStd(queueRowSubtitle(item, m_model.selectedActionID()));
    case statusRole:
        return fromStd(statusText(item.state, item.descriptor ? std::optional<ActionID>(item.descriptor->id)
                                                              : std::optional<ActionID>()));
    case progressRole:
        if (const auto* running = std::get_if<S::Running>(&item.state.value); running && running->progress)
            return *running->progress;
        return {};
    case stateRole: return static_cast<int>(item.state.value.index());
    case outputRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QString::fromStdString(done->output.string());
        return {};
    case detailRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QStringLiteral("\u2192 ") + QString::fromStdString(done->output.filename().string());
        if (const auto* failed = std::get_if<S::Failed>(&item.state.value); failed && !failed->failure.wasCancelled)
            return QString::fromStdString(failed->failure.stderrTail);
        if (item.warningNote)
            return QString::fromStdString(*item.warningNote);
        return {};
    case Qt::AccessibleTextRole: {
        QString text = fromStd(displayName(item));
        const QString subtitle = data(index, subtitleRole).toString();
        if (!subtitle.isEmpty())
            text += QStringLiteral(", ") + subtitle;
        return text + QStringLiteral(", ") + data(index, statusRole).toString();
    }
    default: return {};
    }
}

QHash<int, QByteArray> QueueListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(subtitleRole, "subtitle");
    names.insert(statusRole, "status");
    names.insert(progressRole, "progress");
    return names;
}

QueueRowDelegate::QueueRowDelegate(const LivePreferences& preferences, QObject* parent)
    : QStyledItemDelegate(parent), m_preferences(preferences)
{
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const Look& cached = look(option.palette);
    const QFontMetrics title(cached.title);
    const QFontMetrics small(cached.small);
    return {option.rect.width(), kRowPadding * 2 + title.height() + 2 + small.height() * 2 + 6};
}

const QueueRowDelegate::Look& QueueRowDelegate::look(const QPalette& palette) const
{
    const double scale = currentUIScale(m_preferences);
    const QRgb key = palette.color(QPalette::Base).rgb() ^ palette.color(QPalette::Text).rgb();
    if (m_look.scale == scale && m_look.paletteKey == key && !m_look.symbols.isEmpty())
        return m_look;
    m_look.scale = scale;
    m_look.paletteKey = key;
    m_look.title = scaledFont({.size = 13, .weight = QFont::DemiBold}, scale);
    m_look.small = scaledFont({.size = 11}, scale);
    m_look.symbols.clear();
    const std::pair<std::string_view, UiColor> looks[] = {
        {"arrow.down.circle", UiColor::accent},       // running
        {"checkmark.circle", UiColor::green},          // done
        {"exclamationmark.triangle", UiColor::red},    // failed
        {"questionmark.circle", UiColor::orange},      // waiting for an action
        {"clock", UiColor::secondary},                 // waiting
        {"xmark.octagon", UiColor::secondary},         // cancelled
    };
    for (int i = 0; i < 6; ++i) {
        QPixmap icon = symbolIcon(looks[i].first).pixmap(kIconSize, kIconSize);
        QPainter tint(&icon);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(icon.rect(), uiColor(looks[i].second, palette));
        tint.end();
        m_look.symbols.insert(i, icon);
    }
    return m_look;
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& palette = option.palette;
    const Look& cached = look(palette);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, palette.color(QPalette::Highlight).lighter(170));
    painter->setPen(QPen(uiColor(UiColor::tertiary, palette), 0.5));
    painter->drawLine(option.rect.bottomLeft() + QPointF(kRowPadding, 0), option.rect.bottomRight() - QPointF(kRowPadding, 0));

    const QRect inner = option.rect.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    const int stateIndex = index.data(QueueListModel::stateRole).toInt();
    const QString status = index.data(QueueListModel::statusRole).toString();
    const bool cancelled = stateIndex == 2 && status == QStringLiteral("Cancelled");
    const QRect iconRect(inner.left(), inner.top() + 2, kIconSize, kIconSize);
    painter->drawPixmap(iconRect, cached.symbols.value(cancelled ? 5 : std::clamp(stateIndex, 0, 4)));

    const QFontMetrics titleMetrics(cached.title);
    const QFontMetrics smallMetrics(cached.small);
    const int textLeft = iconRect.right() + 10;
    const int statusWidth = smallMetrics.horizontalAdvance(QStringLiteral("Cutting without re-encoding")) + 8;
    QRect text(textLeft, inner.top(), inner.right() - textLeft - statusWidth, titleMetrics.height());

    painter->setFont(cached.title);
    painter->setPen(uiColor(UiColor::primary, palette));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));

    painter->setFont(cached.small);
    const QString subtitle = index.data(QueueListModel::subtitleRole).toString();
    QRect line(textLeft, text.bottom() + 2, inner.right() - textLeft, smallMetrics.height());
    if (!subtitle.isEmpty()) {
        painter->setPen(uiColor(UiColor::secondary, palette));
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(subtitle, Qt::ElideRight, line.width()));
    }

    // Status at the trailing edge of the title line; the progress bar under the subtitle.
    const QVariant progress = index.data(QueueListModel::progressRole);
    QString statusShown = status;
    if (progress.isValid())
        statusShown += QStringLiteral(" ") + QString::number(qRound(progress.toDouble() * 100)) + QStringLiteral("%");
    painter->setPen(uiColor(stateIndex == 2 && !cancelled ? UiColor::red : UiColor::secondary, palette));
    painter->drawText(QRect(inner.right() - statusWidth, inner.top(), statusWidth, titleMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter, statusShown);
    if (stateIndex == 0) {
        const QRectF bar(textLeft, line.bottom() + 4, inner.right() - textLeft, 4);
        QPainterPath track;
        track.addRoundedRect(bar, 2, 2);
        painter->fillPath(track, uiColor(UiColor::tertiary, palette).lighter(130));
        if (progress.isValid()) {
            QRectF filled = bar;
            filled.setWidth(bar.width() * std::clamp(progress.toDouble(), 0.0, 1.0));
            QPainterPath done;
            done.addRoundedRect(filled, 2, 2);
            painter->fillPath(done, uiColor(UiColor::accent, palette));
        }
    } else if (const QString detail = index.data(QueueListModel::detailRole).toString(); !detail.isEmpty()) {
        painter->setPen(uiColor(stateIndex == 2 ? UiColor::red : UiColor::secondary, palette));
        const QRect detailLine(textLeft, line.bottom() + 2, inner.right() - textLeft, smallMetrics.height());
        painter->drawText(detailLine, Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(detail, Qt::ElideRight, detailLine.width()));
    }
    painter->restore();
}

QueueListView::QueueListView(QueueModel& model, const LivePreferences& preferences, QWidget* parent)
    : QListView(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("queueList"));
    setAccessibleName(QStringLiteral("Queue"));
    m_listModel = new QueueListModel(model, this);
    setModel(m_listModel);
    setItemDelegate(new QueueRowDelegate(preferences, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::StyledPanel);
}

void QueueListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft == bottomRight && topLeft.isValid() && !viewport()->rect().intersects(visualRect(topLeft)))
        return;
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void QueueListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (m_listModel->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setFont(scaledFont({.size = 13}, currentUIScale(m_preferences)));
    painter.setPen(uiColor(UiColor::tertiary, palette()));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Queue is empty"));
}

} // namespace kestrova::app
