#include "Kestrova/shell/queue_list.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/clipboard.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/ui_colors.h"
#include "Kestrova/shell/ui_icons.h"
#include "converter_engine/number_text.h"

#include <QMouseEvent>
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


constexpr int kRowPadding = 8;
constexpr int kIconSize = 20;

} // namespace

std::string failureDetailText(const engine::JobFailure& failure)
{
    std::string text = failure.step + " failed";
    if (failure.exitCode)
        text += " (exit " + engine::formatInt(*failure.exitCode) + ")";
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string_view tail = failure.stderrTail;
    while (!tail.empty() && blank(tail.front()))
        tail.remove_prefix(1);
    while (!tail.empty() && blank(tail.back()))
        tail.remove_suffix(1);
    if (!tail.empty())
        text += "\n" + std::string(tail);
    return text;
}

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

void QueueListModel::toggleErrorDetail(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QUuid id = m_model.items()[static_cast<std::size_t>(row)].id;
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit dataChanged(index(row), index(row), {errorExpandedRole});
}

void QueueListModel::copyErrorDetails(int row, Clipboard& clipboard)
{
    const QVariant text = data(index(row), failureTextRole);
    if (!text.isValid())
        return;
    // The same text the row shows, character for character.
    clipboard.setText(text.toString());
    m_copied.insert(m_model.items()[static_cast<std::size_t>(row)].id);
    emit dataChanged(index(row), index(row), {errorCopiedRole});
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
        if (item.warningNote)
            return QString::fromStdString(*item.warningNote);
        return {};
    case failureTextRole:
        if (const auto* failed = std::get_if<S::Failed>(&item.state.value); failed && !failed->failure.wasCancelled)
            return QString::fromStdString(failureDetailText(failed->failure));
        return {};
    case errorExpandedRole: return m_expanded.contains(item.id);
    case errorCopiedRole: return m_copied.contains(item.id);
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

QueueRowDelegate::QueueRowDelegate(const LivePreferences& preferences, Clipboard* clipboard, QListView* view)
    : QStyledItemDelegate(view), m_preferences(preferences), m_clipboard(clipboard), m_view(view)
{
}

int QueueRowDelegate::textWidth() const
{
    const int left = kRowPadding + kIconSize + 10;
    return std::max(80, m_view->viewport()->width() - left - kRowPadding);
}

QueueRowDelegate::ErrorLayout QueueRowDelegate::errorLayout(const QRect& row, const QModelIndex& index) const
{
    const Look& cached = look(m_view->palette());
    const QFontMetrics title(cached.title);
    const QFontMetrics small(cached.small);
    const QFontMetrics detail(cached.detail);
    const int left = row.left() + kRowPadding + kIconSize + 10;
    const int top = row.top() + kRowPadding + title.height() + 2 + small.height() + 2;
    ErrorLayout layout;
    layout.disclosure = QRect(left, top, 12 + 3 + detail.horizontalAdvance(QStringLiteral("Error details")) + 4,
                              detail.height() + 2);
    if (!index.data(QueueListModel::errorExpandedRole).toBool())
        return layout;
    if (m_clipboard)
        layout.copy = QRect(layout.disclosure.right() + 6, top,
                            12 + 3 + detail.horizontalAdvance(QStringLiteral("Copied")) + 4, detail.height() + 2);
    const QString text = index.data(QueueListModel::failureTextRole).toString();
    const QFontMetrics mono(cached.monospaced);
    const QRect bounds = mono.boundingRect(QRect(0, 0, textWidth(), 100000), Qt::TextWordWrap, text);
    layout.text = QRect(left, layout.disclosure.bottom() + 3, textWidth(), bounds.height());
    return layout;
}

bool QueueRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease || !index.data(QueueListModel::failureTextRole).isValid())
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* list = qobject_cast<QueueListModel*>(model);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!list || mouse->button() != Qt::LeftButton)
        return false;
    const ErrorLayout layout = errorLayout(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    if (layout.disclosure.contains(at)) {
        list->toggleErrorDetail(index.row());
        emit sizeHintChanged(index);
        return true;
    }
    if (m_clipboard && layout.copy.contains(at)) {
        list->copyErrorDetails(index.row(), *m_clipboard);
        return true;
    }
    return false;
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Look& cached = look(option.palette);
    const QFontMetrics title(cached.title);
    const QFontMetrics small(cached.small);
    int height = kRowPadding * 2 + title.height() + 2 + small.height() * 2 + 6;
    if (index.data(QueueListModel::errorExpandedRole).toBool() && index.data(QueueListModel::failureTextRole).isValid()) {
        const ErrorLayout layout = errorLayout(QRect(0, 0, option.rect.width(), height), index);
        height = std::max(height, layout.text.bottom() + kRowPadding + 1);
    }
    return {option.rect.width(), height};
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
    m_look.detail = scaledFont({.size = 10}, scale);
    m_look.monospaced = scaledFont({.size = 10, .design = FontDesign::monospaced}, scale);
    m_look.symbols.clear();
    m_look.marks.clear();
    // The symbol's ink takes the colour; the white marks inside filled symbols stay white.
    auto tinted = [&palette](std::string_view symbol, UiColor color, int size) {
        QImage image = symbolIcon(symbol).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor ink = uiColor(color, palette);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = line[x];
                if (qAlpha(pixel) == 0 || qGray(pixel) > 200)
                    continue;
                line[x] = qRgba(ink.red(), ink.green(), ink.blue(), qAlpha(pixel));
            }
        }
        return QPixmap::fromImage(image);
    };
    const std::pair<std::string_view, UiColor> looks[] = {
        {"arrow.triangle.2.circlepath", UiColor::accent}, // running
        {"checkmark.circle.fill", UiColor::green},         // done
        {"xmark.circle.fill", UiColor::red},               // failed
        {"questionmark.circle", UiColor::secondary},       // waiting for an action
        {"clock", UiColor::secondary},                     // waiting
        {"slash.circle", UiColor::secondary},              // cancelled
    };
    for (int i = 0; i < 6; ++i)
        m_look.symbols.insert(i, tinted(looks[i].first, looks[i].second, kIconSize));
    for (std::string_view mark : {"chevron.right", "chevron.down", "doc.on.clipboard", "checkmark"})
        m_look.marks.insert(QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size())),
                            tinted(mark, UiColor::secondary, 12));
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
    } else if (const QVariant failure = index.data(QueueListModel::failureTextRole); failure.isValid()) {
        const ErrorLayout layout = errorLayout(option.rect, index);
        const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
        painter->setFont(cached.detail);
        auto labelled = [&](const QRect& rect, const QString& mark, const QString& text) {
            painter->drawPixmap(QPoint(rect.left(), rect.center().y() - 6), cached.marks.value(mark));
            painter->drawText(rect.adjusted(15, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        };
        painter->setPen(uiColor(UiColor::primary, palette));
        labelled(layout.disclosure, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 QStringLiteral("Error details"));
        if (expanded) {
            const bool copied = index.data(QueueListModel::errorCopiedRole).toBool();
            painter->setPen(uiColor(UiColor::secondary, palette));
            if (!layout.copy.isNull())
                labelled(layout.copy, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"),
                         copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
            painter->setFont(cached.monospaced);
            painter->drawText(layout.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, failure.toString());
        }
    } else if (const QString detail = index.data(QueueListModel::detailRole).toString(); !detail.isEmpty()) {
        painter->setPen(uiColor(stateIndex == 2 ? UiColor::red : UiColor::secondary, palette));
        const QRect detailLine(textLeft, line.bottom() + 2, inner.right() - textLeft, smallMetrics.height());
        painter->drawText(detailLine, Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(detail, Qt::ElideRight, detailLine.width()));
    }
    painter->restore();
}

QueueListView::QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard,
                             QWidget* parent)
    : QListView(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("queueList"));
    setAccessibleName(QStringLiteral("Queue"));
    m_listModel = new QueueListModel(model, this);
    setModel(m_listModel);
    setItemDelegate(new QueueRowDelegate(preferences, clipboard, this));
    // Rows grow while their error details are shown.
    setUniformItemSizes(false);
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
