#include "Kestrova/shell/queue_list_view.h"

#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/shell/media_details.h"
#include "Kestrova/shell/queue_list_accessible.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/shell/queue_row_texts.h"
#include "kestrova_base/text/number_text.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <numeric>

namespace kestrova::app {

namespace {

// Words are wrapped; a run too long for a line (a path) keeps its start and end around a
// middle ellipsis instead of running out of the row.
QString shortenLongRuns(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList words = text.split(QLatin1Char(' '));
    bool changed = false;
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) > width) {
            word = metrics.elidedText(word, Qt::ElideMiddle, width);
            changed = true;
        }
    }
    return changed ? words.join(QLatin1Char(' ')) : text;
}

constexpr int kRowPadding = 8;
constexpr int kIconSize = 20;
// How long a progress report may wait for its row's paint: half a 60 Hz frame, so the wait and
// the paint together stay within one.
constexpr qint64 kProgressFrameMs = 8;

} // namespace

QueueListModel::QueueListModel(QueueModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
    for (const auto& item : m_model.items()) {
        m_ids.push_back(item.id);
        m_shapes.insert(item.id, knownShapeOf(item));
    }
    reindex();
    connect(&m_model, &QueueModel::itemsChanged, this, &QueueListModel::follow);
    connect(&m_model, &QueueModel::itemChanged, this, &QueueListModel::itemChanged);
    // Staged rows say what the selected action would do.
    connect(&m_model, &QueueModel::selectedActionIDChanged, this, &QueueListModel::actionMayHaveChanged);
}

void QueueListModel::actionMayHaveChanged()
{
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {subtitleRole, Qt::AccessibleTextRole});
}

std::optional<ActionID> QueueListModel::rowAction() const
{
    // An action that no longer resolves (its preset deleted) is as good as none.
    const auto& selected = m_model.selectedActionID();
    if (!selected || !m_model.jobKind(*selected))
        return std::nullopt;
    return selected;
}

void QueueListModel::reindex()
{
    m_rows.clear();
    m_rows.reserve(static_cast<qsizetype>(m_ids.size()));
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        m_rows.insert(m_ids[i], static_cast<int>(i));
    m_itemIndex.clear();
    const auto& items = m_model.items();
    m_itemIndex.reserve(static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        m_itemIndex.insert(items[i].id, static_cast<int>(i));
}

void QueueListModel::follow()
{
    // Rows that went are removed and rows that came are inserted, each run at once, so the
    // view keeps its selection and scroll position; only a reordering resets the list.
    const auto& items = m_model.items();
    QSet<QUuid> now;
    now.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items)
        now.insert(item.id);
    // Rows refer to the queue's new vector from here on; gone rows are never read.
    m_itemIndex.clear();
    for (std::size_t i = 0; i < items.size(); ++i)
        m_itemIndex.insert(items[i].id, static_cast<int>(i));
    // Rows coming or going make the view measure every row again: the shapes follow suit.
    bool relaid = false;
    for (int row = static_cast<int>(m_ids.size()) - 1; row >= 0;) {
        if (now.contains(m_ids[static_cast<std::size_t>(row)])) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !now.contains(m_ids[static_cast<std::size_t>(first - 1)]))
            --first;
        relaid = true;
        beginRemoveRows({}, first, row);
        m_ids.erase(m_ids.begin() + first, m_ids.begin() + row + 1);
        reindex();
        endRemoveRows();
        row = first - 1;
    }
    // What stayed must keep its order; anything else is a reordering.
    std::size_t kept = 0;
    for (const auto& item : items) {
        if (kept < m_ids.size() && m_ids[kept] == item.id)
            ++kept;
    }
    if (kept != m_ids.size()) {
        beginResetModel();
        m_ids.clear();
        m_shapes.clear();
        for (const auto& item : items) {
            m_ids.push_back(item.id);
            m_shapes.insert(item.id, knownShapeOf(item));
        }
        reindex();
        endResetModel();
        return;
    }
    for (std::size_t at = 0; at < items.size();) {
        if (at < m_ids.size() && m_ids[at] == items[at].id) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < items.size() && (at >= m_ids.size() || items[end].id != m_ids[at]))
            ++end;
        relaid = true;
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(end) - 1);
        std::vector<QUuid> added;
        for (std::size_t i = at; i < end; ++i)
            added.push_back(items[i].id);
        m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        reindex();
        endInsertRows();
        at = end;
    }
    reindex();
    m_expanded.intersect(now);
    m_copied.intersect(now);
    if (relaid) {
        m_shapes.clear();
        for (const auto& item : items)
            m_shapes.insert(item.id, knownShapeOf(item));
    }
}

QueueListModel::RowShape QueueListModel::shapeOf(const QueueItem& item) const
{
    RowShape shape{queueRowContent(item), queueRowTitle(item), queueRowSubtitle(item, rowAction())};
    shape.content.progress.reset();
    shape.content.percentage.clear();
    return shape;
}

QueueListModel::KnownShape QueueListModel::knownShapeOf(const QueueItem& item) const
{
    return {shapeOf(item), m_model.itemRevision(item.id)};
}

void QueueListModel::itemChanged(const QUuid& id)
{
    const int row = rowOf(id);
    const QueueItem* item = itemAt(row);
    if (!item)
        return;
    auto known = m_shapes.find(id);
    const std::uint64_t revision = m_model.itemRevision(id);
    if (known != m_shapes.end() && known->revision == revision) {
        emit dataChanged(index(row), index(row), {progressRole});
        return;
    }
    KnownShape now{shapeOf(*item), revision};
    if (known != m_shapes.end() && known->shape == now.shape) {
        known->revision = revision;
        emit dataChanged(index(row), index(row), {progressRole});
        return;
    }
    m_shapes.insert(id, std::move(now));
    emit dataChanged(index(row), index(row));
}

int QueueListModel::rowOf(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

std::uint64_t QueueListModel::revisionAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_model.itemRevision(m_ids[static_cast<std::size_t>(row)]) : 0;
}

const QueueItem* QueueListModel::itemAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const int at = m_itemIndex.value(m_ids[static_cast<std::size_t>(row)], -1);
    const auto& items = m_model.items();
    return at >= 0 && static_cast<std::size_t>(at) < items.size() ? &items[static_cast<std::size_t>(at)] : nullptr;
}

void QueueListModel::toggleErrorDetail(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QUuid id = m_ids[static_cast<std::size_t>(row)];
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
    m_copied.insert(m_ids[static_cast<std::size_t>(row)]);
    emit dataChanged(index(row), index(row), {errorCopiedRole});
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    const QueueItem* shown = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!shown)
        return {};
    const QueueItem& item = *shown;
    using S = QueueItem::State;
    switch (role) {
    case Qt::DisplayRole: return uiString(queueRowTitle(item));
    case Qt::ToolTipRole: return uiString(queueRowTitle(item));
    case idRole: return item.id;
    case subtitleRole: return uiString(queueRowSubtitle(item, rowAction()));
    case statusRole:
        return uiString(statusText(item.state, item.descriptor ? std::optional<ActionID>(item.descriptor->id)
                                                              : std::optional<ActionID>()));
    case progressRole:
        if (const auto* running = std::get_if<S::Running>(&item.state.value); running && running->progress)
            return *running->progress;
        return {};
    case stateRole: return static_cast<int>(item.state.value.index());
    case outputRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return pathText(done->output);
        return {};
    case detailRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QStringLiteral("\u2192 ") + pathText(done->output.filename());
        if (item.warningNote)
            return QString::fromStdString(*item.warningNote);
        return {};
    case failureTextRole:
        if (const auto* failed = std::get_if<S::Failed>(&item.state.value); failed && !failed->failure.wasCancelled)
            return QString::fromStdString(failureDetailText(failed->failure));
        return {};
    case errorExpandedRole: return m_expanded.contains(item.id);
    case errorCopiedRole: return m_copied.contains(item.id);
    case Qt::AccessibleTextRole:
        return uiString(queueRowAccessibleText(item, queueRowSubtitle(item, rowAction())));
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

QueueRowDelegate::QueueRowDelegate(const LivePreferences& preferences, Clipboard* clipboard, QListView* view,
                                   QueueRowActions* actions)
    : QStyledItemDelegate(view), m_preferences(preferences), m_clipboard(clipboard), m_view(view), m_actions(actions)
{
}

const QFont& QueueRowDelegate::pieceFont(const Piece& piece) const
{
    switch (piece.font) {
    case 1: return m_look.detail;
    case 2: return m_look.badge;
    case 3: return m_look.digits;
    default: return m_look.small;
    }
}

QueueRowDelegate::RowLayout QueueRowDelegate::rowLayout(const QRect& row, const QModelIndex& index) const
{
    RowLayout layout;
    const Look& cached = look(m_view->palette());
    const auto* list = qobject_cast<const QueueListModel*>(index.model());
    const QueueItem* item = list ? list->itemAt(index.row()) : nullptr;
    const QRect inner = row.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    const int iconSide = scaledMetric(kIconSize, cached.scale);
    layout.icon = QRect(inner.left(), inner.top() + 2, iconSide, iconSide);
    const int textLeft = layout.icon.right() + 10;
    const RowFrame frame{.look = cached, .inner = inner, .textLeft = textLeft,
                         .width = std::max(80, inner.right() - textLeft)};
    const int lineHeight = QFontMetrics(cached.title).height();
    if (!item) {
        layout.title = QRect(textLeft, inner.top(), frame.width, lineHeight);
        layout.bottom = layout.title.bottom() + kRowPadding;
        return layout;
    }
    const QueueRowContent content = queueRowContent(*item);
    const int titleEnd = layTopLine(layout, frame, *item, content);
    layout.title = QRect(textLeft, inner.top(), std::max(40, titleEnd - textLeft), lineHeight);
    int y = laySubtitle(layout, frame, content, index);
    y = laySections(layout, frame, y, *item, content, index);
    layout.bottom = std::max(y, layout.icon.bottom() + 4) + kRowPadding - 4;
    return layout;
}

bool QueueRowDelegate::rowActionEnabled(const QueueItem& item, RowAction action) const
{
    return m_actions && m_actions->available(item, action);
}

int QueueRowDelegate::layTopLine(RowLayout& layout, const RowFrame& frame, const QueueItem& item,
                                 const QueueRowContent& content) const
{
    using Kind = Piece::Kind;
    const Look& cached = frame.look;
    const QRect& inner = frame.inner;
    const int buttonSide = scaledMetric(18, cached.scale);
    const int markSide = scaledMetric(14, cached.scale);
    const QFontMetrics title(cached.title);
    const QFontMetrics detail(cached.detail);
    auto enabled = [&](RowAction action) { return rowActionEnabled(item, action); };

    // The top line's controls, laid from the trailing edge.
    const int lineTop = inner.top();
    const int lineHeight = title.height();
    int x = inner.right() + 1;
    auto place = [&](Piece piece, int w, int h) {
        x -= w;
        piece.rect = QRect(x, lineTop + (lineHeight - h) / 2, w, h);
        x -= 8;
        layout.pieces.push_back(std::move(piece));
    };
    auto symbolButton = [&](RowControl control, const char* symbol, std::string_view title,
                            std::optional<RowAction> action, QString tooltip = {}) {
        Piece piece{.kind = Kind::symbolButton, .text = uiString(title), .symbol = QString::fromUtf8(symbol),
                    .tooltip = std::move(tooltip), .enabled = action ? enabled(*action) : true, .action = action,
                    .control = control};
        place(std::move(piece), buttonSide, buttonSide);
    };
    auto textPiece = [&](RowControl control, QString text, UiColor color, int font) {
        Piece piece{.kind = Kind::text, .text = std::move(text), .color = static_cast<int>(color), .font = font,
                    .control = control};
        const QFontMetrics metrics(pieceFont(piece));
        place(std::move(piece), metrics.horizontalAdvance(piece.text) + 1, metrics.height());
    };
    // Reads like a caption: "1:15 · 201 KB" and the info symbol.
    auto infoButton = [&](RowControl control, QString help, std::optional<std::int64_t> bytes,
                          std::optional<double> duration) {
        QString caption;
        if (duration)
            caption = uiString(MediaDetails::durationText(*duration)) + QStringLiteral(" \u00B7 ");
        caption += bytes ? byteCountText(*bytes) : QStringLiteral("\u2014");
        const QFontMetrics digits(cached.digits);
        Piece piece{.kind = Kind::symbolButton, .text = help, .symbol = QStringLiteral("info.circle"),
                    .tooltip = help, .caption = caption, .control = control};
        place(std::move(piece), digits.horizontalAdvance(caption) + 5 + markSide, std::max(buttonSide, digits.height()));
    };
    for (auto control = content.controls.rbegin(); control != content.controls.rend(); ++control) {
        switch (*control) {
        case RowControl::fileTrim:
            symbolButton(*control, "scissors", kRowFileTrimTitle, RowAction::fileTrim,
                         QString::fromUtf8(enabled(RowAction::fileTrim) ? kTrimThisFileHelp.data()
                                                                       : kTrimEditorUnavailableText.data()));
            break;
        case RowControl::percentage:
            textPiece(*control, uiString(content.percentage), UiColor::secondary, 3);
            break;
        case RowControl::cancel: symbolButton(*control, "xmark", kCancelRowTitle, RowAction::cancel); break;
        case RowControl::remove: symbolButton(*control, "xmark", kRemoveRowTitle, RowAction::remove); break;
        case RowControl::removeFromList:
            symbolButton(*control, "xmark", kRemoveFromListTitle, RowAction::removeFromList,
                         uiString(kRemoveFromListTitle));
            break;
        case RowControl::statusWord:
            textPiece(*control, uiString(content.statusWord),
                      content.statusWordIsFailure ? UiColor::red : UiColor::secondary, 1);
            break;
        case RowControl::showInFileManager: {
            Piece piece{.kind = Kind::button, .text = QString::fromUtf8(kShowInFileManagerTitle.data()), .font = 1,
                        .enabled = enabled(RowAction::showInFileManager), .action = RowAction::showInFileManager,
                        .control = *control};
            place(std::move(piece), detail.horizontalAdvance(piece.text) + 16, detail.height() + 4);
            break;
        }
        case RowControl::transcriptMenu: {
            Piece piece{.kind = Kind::button, .text = uiString(content.transcriptMenuTitle) + QStringLiteral(" \u25BE"),
                        .tooltip = uiString(kTranscriptMenuHelp),
                        .font = 1,
                        .enabled = content.transcriptMenuEnabled && m_actions && m_actions->canExportTranscript(item),
                        .control = *control};
            place(std::move(piece), detail.horizontalAdvance(piece.text) + 16, detail.height() + 4);
            break;
        }
        case RowControl::outputInfo: {
            const auto change = MediaDetails::sizeChange(item.sourceBytes, item.outputBytes);
            const UiColor color = change.kind == MediaDetails::SizeChange::Kind::smaller  ? UiColor::green
                                  : change.kind == MediaDetails::SizeChange::Kind::larger ? UiColor::orange
                                                                                         : UiColor::secondary;
            textPiece(*control, uiString(MediaDetails::sizeChangeText(change)), color, 1);
            infoButton(*control, uiString(content.outputInfoHelp), item.outputBytes, item.outputDurationSeconds);
            textPiece(*control, QStringLiteral("\u2192"), UiColor::tertiary, 2);
            break;
        }
        case RowControl::sourceInfo: {
            infoButton(*control, uiString(kOriginalVideoInfoHelp), item.sourceBytes,
                       item.sourceDurationSeconds);
            break;
        }
        }
    }
    return x;
}

int QueueRowDelegate::laySubtitle(RowLayout& layout, const RowFrame& frame, const QueueRowContent& content,
                                  const QModelIndex& index) const
{
    using Kind = Piece::Kind;
    const int textLeft = frame.textLeft;
    const int width = frame.width;
    const QFontMetrics small(frame.look.small);
    const QFontMetrics badge(frame.look.badge);
    // The subtitle line: the text, the trim badge, the HDR badge.
    int y = layout.title.bottom() + 3;
    const int subtitleHeight = std::max(small.height(), badge.height() + 4);
    int badgesWidth = 0;
    std::vector<Piece> badges;
    if (content.trimBadge) {
        Piece piece{.kind = Kind::badge, .text = uiString(*content.trimBadge), .font = 2};
        piece.rect = QRect(0, y + (subtitleHeight - badge.height() - 4) / 2, badge.horizontalAdvance(piece.text) + 10,
                           badge.height() + 4);
        badges.push_back(std::move(piece));
    }
    if (content.hdrBadge) {
        Piece piece{.kind = Kind::text, .text = QString::fromUtf8(kHDRBadge.data()),
                    .tooltip = QString::fromUtf8(kHDRTooltip.data()), .color = static_cast<int>(UiColor::orange),
                    .font = 2};
        piece.rect = QRect(0, y + (subtitleHeight - badge.height()) / 2, badge.horizontalAdvance(piece.text) + 1,
                           badge.height());
        badges.push_back(std::move(piece));
    }
    for (const auto& piece : badges)
        badgesWidth += piece.rect.width() + 5;
    const QString subtitle = index.data(QueueListModel::subtitleRole).toString();
    const int subtitleWidth = std::min(small.horizontalAdvance(subtitle) + 1, std::max(0, width - badgesWidth));
    layout.subtitle = QRect(textLeft, y, subtitleWidth, subtitleHeight);
    int badgeX = textLeft + subtitleWidth + (subtitle.isEmpty() ? 0 : 5);
    for (auto& piece : badges) {
        piece.rect.moveLeft(badgeX);
        badgeX += piece.rect.width() + 5;
        layout.pieces.push_back(std::move(piece));
    }
    return layout.subtitle.bottom() + 5;
}

int QueueRowDelegate::laySections(RowLayout& layout, const RowFrame& frame, int y, const QueueItem& item,
                                  const QueueRowContent& content, const QModelIndex& index) const
{
    using Kind = Piece::Kind;
    const Look& cached = frame.look;
    const int textLeft = frame.textLeft;
    const int width = frame.width;
    const int smallMarkSide = scaledMetric(12, cached.scale);
    const QFontMetrics detail(cached.detail);
    auto enabled = [&](RowAction action) { return rowActionEnabled(item, action); };

    // The sections below, one under the other.
    auto wrapped = [&](const std::string& text, UiColor color, int font) {
        Piece piece{.kind = Kind::wrappedText, .text = uiString(text),
                    .color = static_cast<int>(color), .font = font};
        const QFontMetrics metrics(pieceFont(piece));
        const QString shortened = shortenLongRuns(piece.text, metrics, width);
        if (shortened != piece.text) {
            piece.tooltip = piece.text;
            piece.text = shortened;
        }
        const int height = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, piece.text).height();
        piece.rect = QRect(textLeft, y, width, height);
        y += height + 4;
        layout.pieces.push_back(std::move(piece));
    };
    auto button = [&](Kind kind, QString text, RowAction action, bool isEnabled, QString tooltip = {}) {
        Piece piece{.kind = kind, .text = std::move(text), .tooltip = std::move(tooltip), .font = 1,
                    .enabled = isEnabled, .action = action};
        const int extra = kind == Kind::button ? 16 : 2;
        piece.rect = QRect(textLeft, y, detail.horizontalAdvance(piece.text) + extra, detail.height() + 4);
        y += piece.rect.height() + 4;
        layout.pieces.push_back(std::move(piece));
    };
    if (content.warning)
        wrapped(*content.warning, UiColor::orange, 2);
    if (content.progressBar) {
        if (content.phase)
            wrapped(*content.phase, UiColor::secondary, 2);
        Piece bar{.kind = Kind::progress};
        bar.rect = QRect(textLeft, y, width, 4);
        if (content.progress)
            bar.text = QString::number(std::clamp(*content.progress, 0.0, 1.0), 'f', 4);
        y += 8;
        layout.pieces.push_back(std::move(bar));
    }
    if (content.costSummary) {
        wrapped(*content.costSummary, UiColor::secondary, 1);
        layout.pieces.back().tooltip = uiString(kCostSummaryHelp);
        button(Kind::linkButton, uiString(kCopyCostDetailsTitle), RowAction::copyCostDetails,
               enabled(RowAction::copyCostDetails));
        if (content.costWarning)
            wrapped(*content.costWarning, UiColor::orange, 1);
    }
    if (content.framesSummary) {
        wrapped(*content.framesSummary, UiColor::secondary, 1);
        button(Kind::linkButton, uiString(kCopyFramesPathTitle), RowAction::copyFramesPath,
               enabled(RowAction::copyFramesPath), uiString(kCopyFramesPathHelp));
        layout.pieces.back().text = uiString(kCopyFramesPathTitle);
    }
    if (content.heldNote) {
        wrapped(*content.heldNote, UiColor::primary, 1);
        button(Kind::button, uiString(content.heldButtonTitle), RowAction::saveHeldTranscript,
               content.heldButtonEnabled && enabled(RowAction::saveHeldTranscript));
    }
    if (content.revealPartialTranscript)
        button(Kind::button, QString::fromUtf8(kRevealPartialTranscriptTitle.data()),
               RowAction::revealPartialTranscript, enabled(RowAction::revealPartialTranscript));
    if (content.saveError)
        wrapped(*content.saveError, UiColor::orange, 1);
    if (content.alternateTranscriptTitle)
        button(Kind::linkButton, uiString(*content.alternateTranscriptTitle), RowAction::revealExportedTranscript,
               enabled(RowAction::revealExportedTranscript));
    if (content.choosePreset)
        button(Kind::linkButton, QString::fromUtf8(kChooseConversionPresetTitle.data()),
               RowAction::chooseConversionPreset, enabled(RowAction::chooseConversionPreset));
    if (content.errorDetails) {
        layout.hasError = true;
        ErrorLayout& error = layout.error;
        error.disclosure = QRect(textLeft, y,
                                 smallMarkSide + 3 + detail.horizontalAdvance(uiString(kErrorDetailsTitle)) + 4,
                                 detail.height() + 2);
        y = error.disclosure.bottom() + 3;
        if (index.data(QueueListModel::errorExpandedRole).toBool()) {
            if (m_clipboard)
                error.copy = QRect(error.disclosure.right() + 6, error.disclosure.top(),
                                   smallMarkSide + 3 + detail.horizontalAdvance(uiString(kCopiedTitle)) + 4,
                                   detail.height() + 2);
            const QString text = index.data(QueueListModel::failureTextRole).toString();
            const QFontMetrics mono(cached.monospaced);
            const QRect bounds = mono.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
            error.text = QRect(textLeft, y, width, bounds.height());
            y = error.text.bottom() + 3;
        }
    }
    return y;
}

QueueRowDelegate::ErrorLayout QueueRowDelegate::errorLayout(const QRect& row, const QModelIndex& index) const
{
    return rowLayout(row, index).error;
}

std::vector<QueueRowDelegate::Target> QueueRowDelegate::targets(const RowLayout& layout, const QModelIndex& index) const
{
    std::vector<Target> result;
    // The top line's controls are laid from the trailing edge: read them left to right.
    std::vector<std::size_t> order(layout.pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool topA = layout.pieces[a].control.has_value();
        const bool topB = layout.pieces[b].control.has_value();
        if (topA != topB)
            return topA;
        return topA && layout.pieces[a].rect.left() < layout.pieces[b].rect.left();
    });
    for (std::size_t i : order) {
        const Piece& piece = layout.pieces[i];
        const bool info = piece.kind == Piece::Kind::symbolButton &&
                          (piece.control == RowControl::sourceInfo || piece.control == RowControl::outputInfo);
        if (!info && !piece.action && piece.control != RowControl::transcriptMenu)
            continue;
        QString name = piece.text;
        if (info && !piece.caption.isEmpty())
            name += QStringLiteral(", ") + piece.caption;
        result.push_back({Target::Kind::piece, static_cast<int>(i), piece.rect, name, piece.enabled,
                          piece.enabled ? QString() : piece.tooltip});
    }
    if (layout.hasError) {
        const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
        result.push_back({Target::Kind::disclosure, -1, layout.error.disclosure,
                          uiString(expanded ? kHideErrorDetailsTitle : kErrorDetailsTitle), true, {}});
        if (m_clipboard && !layout.error.copy.isNull())
            result.push_back({Target::Kind::copy, -1, layout.error.copy, uiString(kCopyErrorDetailsTitle), true, {}});
    }
    return result;
}

bool QueueRowDelegate::activate(const RowLayout& layout, const Target& target, QAbstractItemModel* model,
                                const QModelIndex& index)
{
    auto* list = qobject_cast<QueueListModel*>(model);
    if (!list || !target.enabled)
        return false;
    if (target.kind == Target::Kind::disclosure) {
        list->toggleErrorDetail(index.row());
        emit sizeHintChanged(index);
        return true;
    }
    if (target.kind == Target::Kind::copy) {
        if (m_clipboard)
            list->copyErrorDetails(index.row(), *m_clipboard);
        return true;
    }
    const Piece& piece = layout.pieces[static_cast<std::size_t>(target.piece)];
    const QUuid id = index.data(QueueListModel::idRole).toUuid();
    if (piece.control == RowControl::sourceInfo || piece.control == RowControl::outputInfo) {
        if (piece.kind != Piece::Kind::symbolButton)
            return false;
        emit mediaInfoRequested(id, piece.control == RowControl::outputInfo,
                                QRect(m_view->viewport()->mapToGlobal(piece.rect.topLeft()), piece.rect.size()));
        return true;
    }
    if (piece.control == RowControl::transcriptMenu && m_actions) {
        auto* menu = new QMenu(m_view);
        menu->setObjectName(QStringLiteral("transcriptFormatMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QueueRowActions* actions = m_actions;
        for (const auto& entry : kTranscriptFormatTitles) {
            const TranscriptFormat format = entry.format;
            menu->addAction(buttonText(entry.title), menu,
                            [actions, id, format] { actions->exportTranscript(id, format); });
        }
        menu->popup(m_view->viewport()->mapToGlobal(piece.rect.bottomLeft()));
        return true;
    }
    if (piece.action && m_actions) {
        // The action may change or remove this row; nothing of it is read afterwards.
        m_actions->run(id, *piece.action);
        return true;
    }
    return false;
}

bool QueueRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!qobject_cast<QueueListModel*>(model) || mouse->button() != Qt::LeftButton)
        return false;
    const RowLayout layout = rowLayout(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    for (const Target& target : targets(layout, index)) {
        if (target.rect.contains(at))
            return activate(layout, target, model, index);
    }
    return false;
}

bool QueueRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip) {
        const RowLayout layout = rowLayout(option.rect, index);
        for (const Piece& piece : layout.pieces) {
            if (piece.rect.contains(event->pos()) && !piece.tooltip.isEmpty()) {
                QToolTip::showText(event->globalPos(), piece.tooltip, view, piece.rect);
                return true;
            }
        }
        // The title and subtitle in full, however they were shortened.
        for (const auto& [rect, role] : {std::pair{layout.title, int(Qt::DisplayRole)},
                                         std::pair{layout.subtitle, int(QueueListModel::subtitleRole)}}) {
            const QString text = index.data(role).toString();
            if (rect.contains(event->pos()) && !text.isEmpty()) {
                QToolTip::showText(event->globalPos(), text, view, rect);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& index) const
{
    // As wide as the viewport, never wider: the list has no horizontal scroll bar.
    const int width = m_view->viewport()->width();
    const QRect row(0, 0, width, 10000);
    const auto* list = qobject_cast<const QueueListModel*>(index.model());
    const QueueItem* item = list ? list->itemAt(index.row()) : nullptr;
    if (!item)
        return {width, rowLayout(row, index).bottom + 1};
    look(m_view->palette()); // a new look forgets the heights
    const KnownHeight key{.revision = list->revisionAt(index.row()), .width = width,
                          .expanded = index.data(QueueListModel::errorExpandedRole).toBool()};
    if (const auto known = m_heights.constFind(item->id); known != m_heights.constEnd() &&
        known->revision == key.revision && known->width == key.width && known->expanded == key.expanded)
        return {width, known->height};
    // Rows that went leave their heights behind: start afresh once they outnumber the rows.
    if (m_heights.size() > 2 * static_cast<qsizetype>(list->rowCount()) + 64)
        m_heights.clear();
    KnownHeight measured = key;
    measured.height = rowLayout(row, index).bottom + 1;
    m_heights.insert(item->id, measured);
    return {width, measured.height};
}

const QueueRowDelegate::Look& QueueRowDelegate::look(const QPalette& palette) const
{
    const double scale = currentUIScale(m_preferences);
    const QRgb key = palette.color(QPalette::Base).rgb() ^ palette.color(QPalette::Text).rgb();
    if (m_look.scale == scale && m_look.paletteKey == key && !m_look.symbols.isEmpty())
        return m_look;
    m_look.scale = scale;
    m_look.paletteKey = key;
    m_heights.clear();
    m_look.title = scaledFont({.size = 13, .weight = QFont::Medium}, scale);
    m_look.small = scaledFont({.size = 10}, scale);
    m_look.detail = scaledFont({.size = 10}, scale);
    m_look.badge = scaledFont({.size = 9}, scale);
    m_look.digits = scaledFont({.size = 10, .monospacedDigit = true}, scale);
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
        m_look.symbols.insert(i, tinted(looks[i].first, looks[i].second, scaledMetric(kIconSize, scale)));
    for (std::string_view mark : {"chevron.right", "chevron.down", "doc.on.clipboard", "checkmark"})
        m_look.marks.insert(QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size())),
                            tinted(mark, UiColor::secondary, scaledMetric(12, scale)));
    for (std::string_view mark : {"xmark", "scissors", "info.circle"}) {
        const QString name = QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size()));
        m_look.marks.insert(name, tinted(mark, UiColor::secondary, scaledMetric(14, scale)));
        m_look.marks.insert(name + QStringLiteral(".disabled"), tinted(mark, UiColor::tertiary, scaledMetric(14, scale)));
    }
    return m_look;
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& palette = option.palette;
    const Look& cached = look(palette);
    const RowLayout layout = rowLayout(option.rect, index);
    // A progress report repaints the row's top line and bar: what lies outside is skipped
    // (with a margin for antialiased edges), its pixels would be clipped away anyway.
    const auto* list = qobject_cast<const QueueListView*>(m_view);
    const QRegion* area = list && !list->paintArea().isEmpty() ? &list->paintArea() : nullptr;
    auto drawn = [area](const QRect& rect) { return !area || area->intersects(rect.adjusted(-2, -2, 2, 2)); };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) {
        // A tint, so the row's links and coloured words stay readable on it.
        QColor tint = palette.color(QPalette::Highlight);
        tint.setAlpha(40);
        painter->fillRect(option.rect, tint);
    }
    if (drawn(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1))) {
        painter->setPen(QPen(uiColor(UiColor::tertiary, palette), 0.5));
        painter->drawLine(option.rect.bottomLeft() + QPointF(kRowPadding, 0),
                          option.rect.bottomRight() - QPointF(kRowPadding, 0));
    }

    const int stateIndex = index.data(QueueListModel::stateRole).toInt();
    const QString status = index.data(QueueListModel::statusRole).toString();
    const bool cancelled = stateIndex == 2 && status == uiString(kCancelledStatusWord);
    if (drawn(layout.icon))
        painter->drawPixmap(layout.icon, cached.symbols.value(cancelled ? 5 : std::clamp(stateIndex, 0, 4)));

    const QFontMetrics titleMetrics(cached.title);
    const QFontMetrics smallMetrics(cached.small);
    if (drawn(layout.title)) {
        painter->setFont(cached.title);
        painter->setPen(uiColor(UiColor::primary, palette));
        painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                  layout.title.width()));
    }
    const QString subtitle = drawn(layout.subtitle) ? index.data(QueueListModel::subtitleRole).toString() : QString();
    if (!subtitle.isEmpty()) {
        painter->setFont(cached.small);
        painter->setPen(uiColor(UiColor::secondary, palette));
        painter->drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(subtitle, Qt::ElideMiddle, layout.subtitle.width()));
    }

    for (const Piece& piece : layout.pieces) {
        if (drawn(piece.rect))
            paintPiece(painter, piece, cached, palette);
    }

    // The keyboard's button in the current row, or the row itself while it stands on none.
    if (list && list->hasFocus() && list->currentIndex() == index) {
        const auto all = targets(layout, index);
        const int target = list->focusedTarget();
        painter->setPen(QPen(uiColor(UiColor::accent, palette), 2));
        painter->setBrush(Qt::NoBrush);
        if (target >= 0 && target < static_cast<int>(all.size()))
            painter->drawRoundedRect(QRectF(all[static_cast<std::size_t>(target)].rect).adjusted(-2, -2, 2, 2), 4, 4);
        else if (target < 0)
            painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 6, 6);
    }

    if (layout.hasError)
        paintErrorDetails(painter, layout.error, cached, palette, index);
    painter->restore();
}

void QueueRowDelegate::paintPiece(QPainter* painter, const Piece& piece, const Look& cached,
                                  const QPalette& palette) const
{
    using Kind = Piece::Kind;
    painter->setFont(pieceFont(piece));
    const QColor ink = uiColor(static_cast<UiColor>(piece.color), palette);
    switch (piece.kind) {
    case Kind::text:
        painter->setPen(ink);
        painter->drawText(piece.rect, Qt::AlignLeft | Qt::AlignVCenter, piece.text);
        break;
    case Kind::wrappedText:
        painter->setPen(ink);
        painter->drawText(piece.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, piece.text);
        break;
    case Kind::badge: {
        QPainterPath path;
        path.addRoundedRect(QRectF(piece.rect), 4, 4);
        painter->fillPath(path, uiColor(UiColor::tertiary, palette).lighter(175));
        painter->setPen(uiColor(UiColor::primary, palette));
        painter->drawText(piece.rect, Qt::AlignCenter, piece.text);
        break;
    }
    case Kind::button: {
        QPainterPath path;
        path.addRoundedRect(QRectF(piece.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter->fillPath(path, palette.color(QPalette::Button));
        painter->setPen(QPen(uiColor(UiColor::tertiary, palette), 1));
        painter->drawPath(path);
        painter->setPen(uiColor(piece.enabled ? UiColor::primary : UiColor::tertiary, palette));
        painter->drawText(piece.rect, Qt::AlignCenter, piece.text);
        break;
    }
    case Kind::linkButton:
        painter->setPen(uiColor(piece.enabled ? UiColor::accent : UiColor::tertiary, palette));
        painter->drawText(piece.rect, Qt::AlignLeft | Qt::AlignVCenter, piece.text);
        break;
    case Kind::symbolButton: {
        const QPixmap& mark =
            cached.marks.value(piece.enabled ? piece.symbol : piece.symbol + QStringLiteral(".disabled"));
        const int side = qRound(mark.deviceIndependentSize().height());
        if (piece.caption.isEmpty()) {
            painter->drawPixmap(piece.rect.center() - QPoint(side / 2, side / 2), mark);
            break;
        }
        painter->setFont(cached.digits);
        painter->setPen(uiColor(UiColor::secondary, palette));
        painter->drawText(piece.rect.adjusted(0, 0, -(side + 5), 0), Qt::AlignLeft | Qt::AlignVCenter, piece.caption);
        painter->drawPixmap(QPoint(piece.rect.right() - side, piece.rect.center().y() - side / 2), mark);
        break;
    }
    case Kind::progress: {
        const QRectF bar(piece.rect);
        QPainterPath track;
        track.addRoundedRect(bar, 2, 2);
        painter->fillPath(track, uiColor(UiColor::tertiary, palette).lighter(130));
        QRectF filled = bar;
        if (piece.text.isEmpty()) {
            // Indeterminate: a short segment, not a value.
            filled = QRectF(bar.left() + bar.width() * 0.35, bar.top(), bar.width() * 0.3, bar.height());
        } else {
            filled.setWidth(bar.width() * piece.text.toDouble());
        }
        QPainterPath done;
        done.addRoundedRect(filled, 2, 2);
        painter->fillPath(done, uiColor(UiColor::accent, palette));
        break;
    }
    }
}

void QueueRowDelegate::paintErrorDetails(QPainter* painter, const ErrorLayout& error, const Look& cached,
                                         const QPalette& palette, const QModelIndex& index) const
{
    const QString failure = index.data(QueueListModel::failureTextRole).toString();
    const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
    painter->setFont(cached.detail);
    auto labelled = [&](const QRect& rect, const QString& mark, const QString& text) {
        const QPixmap& pixmap = cached.marks.value(mark);
        painter->drawPixmap(QPoint(rect.left(), rect.center().y() - qRound(pixmap.deviceIndependentSize().height()) / 2), pixmap);
        painter->drawText(rect.adjusted(qRound(pixmap.deviceIndependentSize().width()) + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    painter->setPen(uiColor(UiColor::primary, palette));
    labelled(error.disclosure, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
             uiString(kErrorDetailsTitle));
    if (expanded) {
        const bool copied = index.data(QueueListModel::errorCopiedRole).toBool();
        painter->setPen(uiColor(UiColor::secondary, palette));
        if (!error.copy.isNull())
            labelled(error.copy, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"),
                     uiString(copied ? kCopiedTitle : kCopyTitle));
        painter->setFont(cached.monospaced);
        painter->setPen(uiColor(UiColor::primary, palette));
        painter->drawText(error.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, failure);
    }
}

QueueListView::QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard,
                             QWidget* parent, QueueRowActions* actions)
    : QListView(parent), m_actions(actions), m_preferences(preferences)
{
    makeQueueListAccessible(this);
    setObjectName(QStringLiteral("queueList"));
    setAccessibleName(uiString(kQueueListName));
    m_listModel = new QueueListModel(model, this);
    setModel(m_listModel);
    m_delegate = new QueueRowDelegate(preferences, clipboard, this, actions);
    setItemDelegate(m_delegate);
    // Rows grow and shrink with their sections.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list: a vertical scroll bar narrows them, it never makes room
    // for a horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::StyledPanel);
    setMouseTracking(true);
    // Rows measure themselves in the scaled fonts: a live scale change lays them out again.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key)) {
            scheduleDelayedItemsLayout();
            viewport()->update();
        }
    });
    m_mediaInfo = new MediaInfoLoader(model, this);
    m_popover = new MediaInfoPopover(*m_mediaInfo, preferences, this);
    connect(m_delegate, &QueueRowDelegate::mediaInfoRequested, this,
            [this](const QUuid& id, bool output, const QRect& button) {
                m_popover->showFor({id, output}, button);
            });
    m_progressFrame.setSingleShot(true);
    m_progressFrame.setTimerType(Qt::PreciseTimer);
    connect(&m_progressFrame, &QTimer::timeout, this, &QueueListView::repaintMovedProgress);
}

void QueueListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft != bottomRight || !topLeft.isValid() || roles != QList<int>{QueueListModel::progressRole}) {
        // The row may have grown or shrunk. Its rect is always measured afresh, but where the
        // rows below start and which row the pointer hits come from the last layout, so lay
        // out again, in sight or not: the base class schedules that.
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Progress alone: noted, and painted with the others of its frame. Reports come by the
    // hundred a second, and each painting its own row would cost a row's layout and a flush to
    // the display server apiece. A row out of sight has nothing to paint: most reports of a
    // long queue end here, at the cost of its laid-out rect.
    const QueueItem* item = m_listModel->itemAt(topLeft.row());
    if (item && viewport()->rect().intersects(visualRect(topLeft)))
        m_progressMoved.insert(item->id);
    if (!m_progressMoved.isEmpty() && !m_progressFrame.isActive()) {
        // A report is painted at once when no row was painted for a frame's time; later ones
        // wait for the frame, never longer than one.
        const qint64 since = m_sinceProgressFrame.isValid() ? m_sinceProgressFrame.elapsed() : kProgressFrameMs;
        m_progressFrame.start(static_cast<int>(std::clamp<qint64>(kProgressFrameMs - since, 0, kProgressFrameMs)));
    }
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(topLeft.row());
        event.setLastColumn(topLeft.column());
        QAccessible::updateAccessibility(&event);
    }
}

void QueueListView::repaintMovedProgress()
{
    QSet<QUuid> moved;
    moved.swap(m_progressMoved);
    const QRect sight = viewport()->rect();
    // The rows may have moved or scrolled since they were noted: a row that left the sight
    // is not painted, one that came into it was painted whole when it did.
    for (const QUuid& id : std::as_const(moved)) {
        const int row = m_listModel->rowOf(id);
        if (row < 0)
            continue;
        const QModelIndex index = m_listModel->index(row);
        const QRect shown = visualRect(index);
        if (!sight.intersects(shown))
            continue;
        // The bar and the top line, whose percentage may narrow the title: one band of the row.
        const QueueRowDelegate::RowLayout layout = m_delegate->rowLayout(shown, index);
        QRect area(shown.left(), layout.title.top(), shown.width(), layout.title.height());
        for (const auto& piece : layout.pieces) {
            if (piece.kind == QueueRowDelegate::Piece::Kind::progress || piece.control)
                area |= piece.rect.adjusted(-2, -2, 2, 2);
        }
        viewport()->update(area & shown);
        // Only a frame that paints holds back the next: reports of rows out of sight, most of
        // them in a long queue, must not delay a row in sight.
        m_sinceProgressFrame.start();
    }
}

std::vector<QueueRowDelegate::Target> QueueListView::currentTargets(QueueRowDelegate::RowLayout* layout) const
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return {};
    QueueRowDelegate::RowLayout made = m_delegate->rowLayout(visualRect(index), index);
    auto result = m_delegate->targets(made, index);
    if (layout)
        *layout = std::move(made);
    return result;
}

void QueueListView::setFocusTarget(int target)
{
    m_focusTarget = target;
    viewport()->update();
    // Screen readers hear the button the keyboard stands on through the list's description.
    QString description;
    const auto all = currentTargets();
    if (target >= 0 && target < static_cast<int>(all.size())) {
        const auto& t = all[static_cast<std::size_t>(target)];
        description = t.name + uiString(kButtonRoleSuffix);
        if (!t.enabled)
            description += uiString(kUnavailableSuffix) +
                           (t.disabledReason.isEmpty() ? QString() : QStringLiteral(": ") + t.disabledReason);
    }
    if (accessibleDescription() != description) {
        setAccessibleDescription(description);
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

bool QueueListView::focusNextPrevChild(bool next)
{
    if (hasFocus() && currentIndex().isValid()) {
        const int count = static_cast<int>(currentTargets().size());
        if (next && m_focusTarget + 1 < count) {
            setFocusTarget(m_focusTarget + 1);
            return true;
        }
        if (!next && m_focusTarget >= 0) {
            setFocusTarget(m_focusTarget - 1);
            return true;
        }
    }
    setFocusTarget(-1);
    return QListView::focusNextPrevChild(next);
}

void QueueListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    setFocusTarget(-1);
}

void QueueListView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    QListView::rowsInserted(parent, first, last);
    // The keyboard needs a row to stand on once there is one.
    if (!currentIndex().isValid() && model()->rowCount() > 0)
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

void QueueListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    const int key = event->key();
    if (index.isValid() && pressesFocusedButton(*event) && m_focusTarget >= 0) {
        QueueRowDelegate::RowLayout layout;
        const auto all = currentTargets(&layout);
        if (m_focusTarget < static_cast<int>(all.size()))
            m_delegate->activate(layout, all[static_cast<std::size_t>(m_focusTarget)], model(), index);
        event->accept();
        return;
    }
    if (index.isValid() && (key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_actions) {
        const QueueItem* item = m_listModel->itemAt(index.row());
        if (item) {
            const QUuid id = item->id;
            for (RowAction action : {RowAction::remove, RowAction::removeFromList}) {
                if (m_actions->available(*item, action)) {
                    m_actions->run(id, action);
                    break;
                }
            }
        }
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void QueueListView::paintEvent(QPaintEvent* event)
{
    const QRegion& region = event->region();
    if (region.rectCount() <= 1) {
        m_paintArea = region;
        QListView::paintEvent(event);
        m_paintArea = QRegion();
    } else {
        // The base class paints every row that the region's bounding rect meets: a frame's rows
        // far apart would repaint all the rows between. Each run of rows the region meets is
        // painted on its own, every row once (painted twice, its antialiased edges would darken).
        struct Band {
            int first = -1;
            int last = -1;
            QRect rect;
        };
        std::vector<Band> bands;
        for (const QRect& rect : region) {
            const QModelIndex top = indexAt(rect.topLeft());
            if (!top.isValid())
                continue; // below the last row: nothing to paint there
            const QModelIndex bottom = indexAt(rect.bottomLeft());
            const int last = bottom.isValid() ? bottom.row() : m_listModel->rowCount() - 1;
            // The region's rects come by their tops, so a run meets only the one before it.
            if (!bands.empty() && top.row() <= bands.back().last) {
                bands.back().last = std::max(bands.back().last, last);
                bands.back().rect |= rect;
            } else {
                bands.push_back({top.row(), last, rect});
            }
        }
        for (const Band& band : bands) {
            QPaintEvent part(band.rect);
            m_paintArea = region & band.rect;
            QListView::paintEvent(&part);
        }
        m_paintArea = QRegion();
    }
    if (m_listModel->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setFont(scaledFont({.size = 13}, currentUIScale(m_preferences)));
    painter.setPen(uiColor(UiColor::tertiary, palette()));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     uiString(kQueueEmptyText));
    // With no row to stand on, the keyboard's stop is the list as a whole.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(uiColor(UiColor::accent, palette()), 2));
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace kestrova::app
