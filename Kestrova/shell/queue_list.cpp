/*
 * Shows the queue as a list view built from three parts. QueueListModel exposes QueueModel's items
 * by row, keeps an id-to-row index, and holds per-row interface flags (error details expanded,
 * error copied) by item id. QueueRowDelegate turns each row into positioned pieces in rowLayout
 * and uses that one layout for painting, click hit tests, tooltips and size hints, so a piece is
 * found where it was drawn. QueueListView wires the model and delegate together with the media
 * info loader and popover. Clicks become QueueRowActions calls, media info requests or the
 * transcript format menu. Fonts and tinted symbols are cached per scale and palette.
 */
#include "Kestrova/shell/queue_list.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/clipboard.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/media_details.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/ui_colors.h"
#include "Kestrova/shell/ui_icons.h"
#include "Kestrova/shell/ui_text_formats.h"
#include "converter_engine/number_text.h"

#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace kestrova::app {

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Names the chosen action for a row that still waits for a preset. Any action that is not listed
// falls through to "Conversion selected".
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


// The padding around each row's content and the side of the state icon; rowLayout and paint both
// derive positions from these.
constexpr int kRowPadding = 8;
constexpr int kIconSize = 20;

} // namespace

std::string failureDetailText(const engine::JobFailure& failure)
{
    // Example: step "encode", exit code 1 and stderr "  bad frame\n" give "encode failed (exit
    // 1)\nbad frame". Without an exit code the parenthesis is left out.
    std::string text = failure.step + " failed";
    if (failure.exitCode)
        text += " (exit " + engine::formatInt(*failure.exitCode) + ")";
    // Trims the six ASCII whitespace characters directly instead of through isspace, so the result
    // does not depend on the locale or on the sign of char.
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
    // A row whose preset is chosen shows the descriptor's subtitle plus a suffix. A join takes
    // precedence over a trim label, so a joined row never also shows "trim".
    if (item.descriptor) {
        std::string text = item.descriptor->rowSubtitle;
        const auto* join = item.kind ? std::get_if<JobKind::Join>(&item.kind->value) : nullptr;
        if (join)
            text += " \u00B7 joined ranges";
        else if (item.trimLabel)
            text += " \u00B7 trim " + *item.trimLabel;
        return text;
    }
    // Rows without a descriptor have a subtitle only while they wait for a preset; every other
    // state gives an empty string, and paint then draws no subtitle.
    if (!item.state.is<QueueItem::State::NeedsPreset>())
        return {};
    const std::string base = stagedBase(selectedAction);
    // A clip list cannot go to transcription or frames, so this case asks for a conversion preset
    // instead of naming the staged action.
    if (item.pendingClips && selectedAction &&
        (selectedAction->is<ActionID::Transcribe>() || selectedAction->is<ActionID::Frames>()))
        return "Clip list needs a conversion preset";
    if (item.pendingClips) {
        // Separate mode counts the clips, e.g. 3 clips give "Fast cut selected · 3 clips"; any
        // other mode is described as one joined output.
        if (item.pendingClipMode == ClipExportMode::separate)
            return base + " \u00B7 " + engine::formatInt(static_cast<std::int64_t>(item.pendingClips->size())) + " clips";
        return base + " \u00B7 one joined output";
    }
    if (item.pendingTrim) {
        const auto label = trimRangeLabel(*item.pendingTrim);
        // When trimRangeLabel yields no label, the row says "whole file".
        return label ? base + " \u00B7 trim " + *label : base + " \u00B7 whole file";
    }
    return base;
}

QueueListModel::QueueListModel(QueueModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
    // Built before the connections are made, so rowOf answers correctly from the very first call.
    rebuild();
    // Any structural change rebuilds the id index between beginResetModel and endResetModel, so
    // views never read rows while the index is out of step with the items.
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
    // Maps each item's id to its position. QHash::insert replaces an existing key, so with a
    // repeated id the later position wins.
    m_rows.clear();
    const auto& items = m_model.items();
    m_rows.reserve(static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        m_rows.insert(items[i].id, static_cast<int>(i));
}

void QueueListModel::itemChanged(const QUuid& id)
{
    // An id missing from the index gives -1 and is ignored.
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

int QueueListModel::rowOf(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

const QueueItem* QueueListModel::itemAt(int row) const
{
    // Out-of-range rows give null; this is how rowLayout copes with an index that no longer
    // matches the items.
    if (row < 0 || row >= rowCount())
        return nullptr;
    return &m_model.items()[static_cast<std::size_t>(row)];
}

void QueueListModel::toggleErrorDetail(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QUuid id = m_model.items()[static_cast<std::size_t>(row)].id;
    // remove returns false when the id was absent, so a single call both collapses and expands.
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit dataChanged(index(row), index(row), {errorExpandedRole});
}

void QueueListModel::copyErrorDetails(int row, Clipboard& clipboard)
{
    // The value is invalid for out-of-range rows and for rows without a reportable failure,
    // cancelled ones included, so nothing is copied or marked in those cases.
    const QVariant text = data(index(row), failureTextRole);
    if (!text.isValid())
        return;
    // The same text the row shows, character for character.
    clipboard.setText(text.toString());
    // Kept by id rather than row, so the "Copied" mark stays with its item when rows are rebuilt.
    m_copied.insert(m_model.items()[static_cast<std::size_t>(row)].id);
    emit dataChanged(index(row), index(row), {errorCopiedRole});
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: child indexes have no rows. The count comes from the model's items, not from
    // m_rows.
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
    // The state variant's alternative index; paint maps it to icon slots, so the order of
    // QueueItem::State's alternatives decides which icon a row gets.
    case stateRole: return static_cast<int>(item.state.value.index());
    case outputRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QString::fromStdString(done->output.string());
        return {};
    case detailRole:
        // Only the output's file name is shown, after an arrow; outputRole carries the full path.
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QStringLiteral("\u2192 ") + QString::fromStdString(done->output.filename().string());
        if (item.warningNote)
            return QString::fromStdString(*item.warningNote);
        return {};
    case failureTextRole:
        // A cancelled failure gives no text, which leaves the row without an error details
        // section.
        if (const auto* failed = std::get_if<S::Failed>(&item.state.value); failed && !failed->failure.wasCancelled)
            return QString::fromStdString(failureDetailText(failed->failure));
        return {};
    case errorExpandedRole: return m_expanded.contains(item.id);
    case errorCopiedRole: return m_copied.contains(item.id);
    case Qt::AccessibleTextRole:
        return fromStd(queueRowAccessibleText(item, queueRowSubtitle(item, m_model.selectedActionID())));
    default: return {};
    }
}

QHash<int, QByteArray> QueueListModel::roleNames() const
{
    // Adds names for three custom roles; the remaining custom roles stay unnamed.
    auto names = QAbstractListModel::roleNames();
    names.insert(subtitleRole, "subtitle");
    names.insert(statusRole, "status");
    names.insert(progressRole, "progress");
    return names;
}

// The view is passed to QStyledItemDelegate as its parent, so the delegate is deleted along with
// the view.
QueueRowDelegate::QueueRowDelegate(const LivePreferences& preferences, Clipboard* clipboard, QListView* view,
                                   QueueRowActions* actions)
    : QStyledItemDelegate(view), m_preferences(preferences), m_clipboard(clipboard), m_view(view), m_actions(actions)
{
}

// The text column's width in the viewport after the padding, the icon and its 10-pixel gap, but
// never less than 80.
int QueueRowDelegate::textWidth() const
{
    const int left = kRowPadding + kIconSize + 10;
    return std::max(80, m_view->viewport()->width() - left - kRowPadding);
}

// Pieces store their font as a small code: 1 detail, 2 badge, 3 digits, anything else small.
const QFont& QueueRowDelegate::pieceFont(const Piece& piece) const
{
    switch (piece.font) {
    case 1: return m_look.detail;
    case 2: return m_look.badge;
    case 3: return m_look.digits;
    default: return m_look.small;
    }
}

// Lays out one row inside `row` and returns every rectangle in that rectangle's coordinates.
// paint, editorEvent and helpEvent pass option.rect; sizeHint passes a tall rectangle at the
// origin and reads only `bottom`. The layout runs from top to bottom: the title line with its
// trailing controls, the subtitle with its badges, then the optional sections stacked under each
// other, with `y` tracking the next free line.
QueueRowDelegate::RowLayout QueueRowDelegate::rowLayout(const QRect& row, const QModelIndex& index) const
{
    using Kind = Piece::Kind;
    RowLayout layout;
    const Look& cached = look(m_view->palette());
    const auto* list = qobject_cast<const QueueListModel*>(index.model());
    // If the model is not a QueueListModel or the row has no item, only the title line is laid
    // out.
    const QueueItem* item = list ? list->itemAt(index.row()) : nullptr;
    const QRect inner = row.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    layout.icon = QRect(inner.left(), inner.top() + 2, kIconSize, kIconSize);
    const int textLeft = layout.icon.right() + 10;
    const int width = std::max(80, inner.right() - textLeft);
    const QFontMetrics title(cached.title);
    const QFontMetrics small(cached.small);
    const QFontMetrics detail(cached.detail);
    const QFontMetrics badge(cached.badge);
    if (!item) {
        layout.title = QRect(textLeft, inner.top(), width, title.height());
        layout.bottom = layout.title.bottom() + kRowPadding;
        return layout;
    }
    const QueueRowContent content = queueRowContent(*item);
    // Without a QueueRowActions, every piece backed by an action is laid out disabled.
    auto enabled = [&](RowAction action) { return m_actions && m_actions->available(*item, action); };

    // The top line's controls, laid from the trailing edge.
    const int lineTop = inner.top();
    const int lineHeight = title.height();
    // x moves leftwards from just past the trailing edge; each piece takes its width and then an
    // 8-pixel gap. Example: with inner.right() at 399, an 18-wide button spans 382 to 399 and the
    // next piece ends before 374.
    int x = inner.right() + 1;
    auto place = [&](Piece piece, int w, int h) {
        x -= w;
        // Each control is centred vertically within the title line's height.
        piece.rect = QRect(x, lineTop + (lineHeight - h) / 2, w, h);
        x -= 8;
        layout.pieces.push_back(std::move(piece));
    };
    auto symbolButton = [&](RowControl control, const char* symbol, const char* title, std::optional<RowAction> action,
                            QString tooltip = {}) {
        Piece piece{.kind = Kind::symbolButton, .text = QString::fromUtf8(title), .symbol = QString::fromUtf8(symbol),
                    .tooltip = std::move(tooltip), .enabled = action ? enabled(*action) : true, .action = action,
                    .control = control};
        // Symbol buttons are 18 × 18; paint centres a 14-pixel mark inside them.
        place(std::move(piece), 18, 18);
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
            caption = fromStd(MediaDetails::durationText(*duration)) + QStringLiteral(" \u00B7 ");
        // An unknown byte count shows an em dash in place of a size.
        caption += bytes ? byteCountText(*bytes) : QStringLiteral("\u2014");
        const QFontMetrics digits(cached.digits);
        Piece piece{.kind = Kind::symbolButton, .text = help, .symbol = QStringLiteral("info.circle"),
                    .tooltip = help, .caption = caption, .control = control};
        // The width is the caption plus a 3-pixel gap plus 16 for the mark; paint keeps the last
        // 19 pixels of this rectangle for the mark.
        place(std::move(piece), digits.horizontalAdvance(caption) + 3 + 16, std::max(18, digits.height()));
    };
    // Walked in reverse because place fills from right to left, so the first entry in
    // content.controls ends up leftmost.
    for (auto control = content.controls.rbegin(); control != content.controls.rend(); ++control) {
        switch (*control) {
        case RowControl::fileTrim:
            symbolButton(*control, "scissors", "File trim\u2026", RowAction::fileTrim, QStringLiteral("Trim this file"));
            break;
        case RowControl::percentage:
            textPiece(*control, fromStd(content.percentage), UiColor::secondary, 3);
            break;
        case RowControl::cancel: symbolButton(*control, "xmark", "Cancel", RowAction::cancel); break;
        case RowControl::remove: symbolButton(*control, "xmark", "Remove", RowAction::remove); break;
        case RowControl::removeFromList:
            symbolButton(*control, "xmark", "Remove from list", RowAction::removeFromList,
                         QStringLiteral("Remove from list"));
            break;
        case RowControl::statusWord:
            textPiece(*control, fromStd(content.statusWord),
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
            Piece piece{.kind = Kind::button, .text = fromStd(content.transcriptMenuTitle) + QStringLiteral(" \u25BE"),
                        .tooltip = QStringLiteral("Uses this completed transcript without another upload or charge. "
                                                  "Available until you remove the row or quit."),
                        .font = 1,
                        .enabled = content.transcriptMenuEnabled && m_actions && m_actions->canExportTranscript(*item),
                        .control = *control};
            place(std::move(piece), detail.horizontalAdvance(piece.text) + 16, detail.height() + 4);
            break;
        }
        case RowControl::outputInfo: {
            // Green when the output is smaller than the source, orange when it is larger, and
            // secondary for any other comparison.
            const auto change = MediaDetails::sizeChange(item->sourceBytes, item->outputBytes);
            const UiColor color = change.kind == MediaDetails::SizeChange::Kind::smaller  ? UiColor::green
                                  : change.kind == MediaDetails::SizeChange::Kind::larger ? UiColor::orange
                                                                                         : UiColor::secondary;
            // Placed right to left, so the line reads from the left as: arrow, output info caption
            // and mark, size change.
            textPiece(*control, fromStd(MediaDetails::sizeChangeText(change)), color, 1);
            infoButton(*control, fromStd(content.outputInfoHelp), item->outputBytes, item->outputDurationSeconds);
            textPiece(*control, QStringLiteral("\u2192"), UiColor::tertiary, 2);
            break;
        }
        case RowControl::sourceInfo: {
            infoButton(*control, QStringLiteral("Original video info"), item->sourceBytes,
                       item->sourceDurationSeconds);
            break;
        }
        }
    }
    // The title takes whatever the controls left over, but at least 40 pixels, so a crowded line
    // lets the title overlap the controls.
    layout.title = QRect(textLeft, lineTop, std::max(40, x - textLeft), lineHeight);

    // The subtitle line: the text, the trim badge, the HDR badge.
    int y = layout.title.bottom() + 3;
    // Tall enough for either the subtitle text or a badge with its 4 pixels of padding.
    const int subtitleHeight = std::max(small.height(), badge.height() + 4);
    int badgesWidth = 0;
    std::vector<Piece> badges;
    if (content.trimBadge) {
        Piece piece{.kind = Kind::badge, .text = fromStd(*content.trimBadge), .font = 2};
        // x is left at 0 for now; the badges are moved once the subtitle's width is known.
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
    // The subtitle shrinks to leave room for the badges, and paint elides it to this width.
    // Example: a width of 300 and 60 pixels of badges allow at most 240.
    const int subtitleWidth = std::min(small.horizontalAdvance(subtitle) + 1, std::max(0, width - badgesWidth));
    layout.subtitle = QRect(textLeft, y, subtitleWidth, subtitleHeight);
    // The 5-pixel gap before the badges is added only when there is subtitle text.
    int badgeX = textLeft + subtitleWidth + (subtitle.isEmpty() ? 0 : 5);
    for (auto& piece : badges) {
        piece.rect.moveLeft(badgeX);
        badgeX += piece.rect.width() + 5;
        layout.pieces.push_back(std::move(piece));
    }
    y = layout.subtitle.bottom() + 5;

    // The sections below, one under the other.
    auto wrapped = [&](const std::string& text, UiColor color, int font) {
        Piece piece{.kind = Kind::wrappedText, .text = fromStd(text), .color = static_cast<int>(color), .font = font};
        const QFontMetrics metrics(pieceFont(piece));
        // The wrapped height is measured in a box of the text column's width with no practical
        // height limit.
        const int height = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, piece.text).height();
        piece.rect = QRect(textLeft, y, width, height);
        y += height + 4;
        layout.pieces.push_back(std::move(piece));
    };
    auto button = [&](Kind kind, QString text, RowAction action, bool isEnabled, QString tooltip = {}) {
        Piece piece{.kind = kind, .text = std::move(text), .tooltip = std::move(tooltip), .font = 1,
                    .enabled = isEnabled, .action = action};
        // Bordered buttons get 16 pixels of horizontal padding; link buttons get 2.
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
    if (content.framesSummary) {
        wrapped(*content.framesSummary, UiColor::secondary, 1);
        button(Kind::linkButton, QStringLiteral("Copy path"), RowAction::copyFramesPath,
               enabled(RowAction::copyFramesPath), QStringLiteral("Copy the frames folder's path, to paste into an AI tool"));
        layout.pieces.back().text = QStringLiteral("Copy path");
    }
    if (content.heldNote) {
        wrapped(*content.heldNote, UiColor::primary, 1);
        button(Kind::button, fromStd(content.heldButtonTitle), RowAction::saveHeldTranscript,
               content.heldButtonEnabled && enabled(RowAction::saveHeldTranscript));
    }
    if (content.revealPartialTranscript)
        button(Kind::button, QString::fromUtf8(kRevealPartialTranscriptTitle.data()),
               RowAction::revealPartialTranscript, enabled(RowAction::revealPartialTranscript));
    if (content.saveError)
        wrapped(*content.saveError, UiColor::orange, 1);
    if (content.alternateTranscriptTitle)
        button(Kind::linkButton, fromStd(*content.alternateTranscriptTitle), RowAction::revealExportedTranscript,
               enabled(RowAction::revealExportedTranscript));
    if (content.choosePreset)
        button(Kind::linkButton, QString::fromUtf8(kChooseConversionPresetTitle.data()),
               RowAction::chooseConversionPreset, enabled(RowAction::chooseConversionPreset));
    if (content.errorDetails) {
        layout.hasError = true;
        ErrorLayout& error = layout.error;
        // The width is a 12-pixel chevron, a 3-pixel gap, the label and 4 spare pixels; paint
        // draws the text at that same 15-pixel offset.
        error.disclosure = QRect(textLeft, y, 12 + 3 + detail.horizontalAdvance(QStringLiteral("Error details")) + 4,
                                 detail.height() + 2);
        y = error.disclosure.bottom() + 3;
        if (index.data(QueueListModel::errorExpandedRole).toBool()) {
            // The copy control exists only when there is a clipboard; otherwise error.copy stays a
            // null rectangle, which paint and editorEvent treat as absent.
            if (m_clipboard)
                error.copy = QRect(error.disclosure.right() + 6, error.disclosure.top(),
                                   12 + 3 + detail.horizontalAdvance(QStringLiteral("Copied")) + 4, detail.height() + 2);
            const QString text = index.data(QueueListModel::failureTextRole).toString();
            const QFontMetrics mono(cached.monospaced);
            // Measured with the same monospaced font that paint uses for the text, so the drawn
            // text fits in the height reserved here.
            const QRect bounds = mono.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
            error.text = QRect(textLeft, y, width, bounds.height());
            y = error.text.bottom() + 3;
        }
    }
    // The row ends at least 4 pixels below the icon. The padding added is reduced by 4 because
    // each section already leaves a small gap after itself.
    layout.bottom = std::max(y, layout.icon.bottom() + 4) + kRowPadding - 4;
    return layout;
}

// Runs the full layout and keeps only its error part.
QueueRowDelegate::ErrorLayout QueueRowDelegate::errorLayout(const QRect& row, const QModelIndex& index) const
{
    return rowLayout(row, index).error;
}

bool QueueRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    // Only left-button releases are handled here; any other event goes to the base delegate.
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* list = qobject_cast<QueueListModel*>(model);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!list || mouse->button() != Qt::LeftButton)
        return false;
    // Recomputed from the same rectangle that paint used, so hit areas match what is on screen.
    const RowLayout layout = rowLayout(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    if (layout.hasError) {
        if (layout.error.disclosure.contains(at)) {
            list->toggleErrorDetail(index.row());
            // Expanding or collapsing changes the row's height, so the view is told to measure it
            // again.
            emit sizeHintChanged(index);
            return true;
        }
        if (m_clipboard && layout.error.copy.contains(at)) {
            list->copyErrorDetails(index.row(), *m_clipboard);
            return true;
        }
    }
    const QUuid id = index.data(QueueListModel::idRole).toUuid();
    for (const Piece& piece : layout.pieces) {
        // Pieces under the point are checked in layout order: title-line controls first, then the
        // sections. The first enabled hit wins.
        if (!piece.rect.contains(at) || !piece.enabled)
            continue;
        if (piece.kind == Piece::Kind::symbolButton &&
            (piece.control == RowControl::sourceInfo || piece.control == RowControl::outputInfo)) {
            // The button's rectangle is mapped to global coordinates so the popover can be placed
            // against it.
            emit mediaInfoRequested(id, piece.control == RowControl::outputInfo,
                                    QRect(m_view->viewport()->mapToGlobal(piece.rect.topLeft()), piece.rect.size()));
            return true;
        }
        if (piece.control == RowControl::transcriptMenu && m_actions) {
            // The menu deletes itself when closed. Each entry captures the actions pointer, the
            // item id and the format, never the row index.
            auto* menu = new QMenu(m_view);
            menu->setObjectName(QStringLiteral("transcriptFormatMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QueueRowActions* actions = m_actions;
            for (const auto& entry : kTranscriptFormatTitles) {
                const TranscriptFormat format = entry.format;
                menu->addAction(QString::fromUtf8(entry.title.data(), static_cast<qsizetype>(entry.title.size())),
                                menu, [actions, id, format] { actions->exportTranscript(id, format); });
            }
            menu->popup(m_view->viewport()->mapToGlobal(piece.rect.bottomLeft()));
            return true;
        }
        if (piece.action && m_actions) {
            // The action may change or remove this row; nothing of it is read afterwards.
            m_actions->run(id, *piece.action);
            return true;
        }
    }
    // A click that hits no control is left unhandled for the view.
    return false;
}

bool QueueRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip) {
        const RowLayout layout = rowLayout(option.rect, index);
        for (const Piece& piece : layout.pieces) {
            // The first piece under the pointer that has a tooltip wins.
            if (piece.rect.contains(event->pos()) && !piece.tooltip.isEmpty()) {
                QToolTip::showText(event->globalPos(), piece.tooltip, view, piece.rect);
                return true;
            }
        }
        // Everywhere else any tooltip is hidden and true is still returned, so the base delegate
        // shows no tooltip of its own for the row.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Laid out at the origin in a 10000-pixel-tall box, so `bottom` is the content height. The
    // width is the larger of the option's and the viewport's.
    const QRect row(0, 0, std::max(option.rect.width(), m_view->viewport()->width()), 10000);
    return {option.rect.width(), rowLayout(row, index).bottom + 1};
}

const QueueRowDelegate::Look& QueueRowDelegate::look(const QPalette& palette) const
{
    const double scale = currentUIScale(m_preferences);
    // Base XOR Text is the cache key for the palette; the cache is rebuilt when that key or the
    // scale changes.
    const QRgb key = palette.color(QPalette::Base).rgb() ^ palette.color(QPalette::Text).rgb();
    // An empty symbol map means the cache has never been built, which forces the first build even
    // when scale and key happen to match.
    if (m_look.scale == scale && m_look.paletteKey == key && !m_look.symbols.isEmpty())
        return m_look;
    m_look.scale = scale;
    m_look.paletteKey = key;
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
                // Transparent pixels and light ones (grey above 200 of 255) are left alone; light
                // pixels count as the white marks inside filled symbols.
                if (qAlpha(pixel) == 0 || qGray(pixel) > 200)
                    continue;
                // The pixel's own alpha is kept, so antialiased edges stay smooth in the new
                // colour.
                line[x] = qRgba(ink.red(), ink.green(), ink.blue(), qAlpha(pixel));
            }
        }
        return QPixmap::fromImage(image);
    };
    // The position in this array is the icon slot that paint chooses by stateRole; slot 5 is the
    // cancelled look.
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
    for (std::string_view mark : {"xmark", "scissors", "info.circle"}) {
        const QString name = QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size()));
        m_look.marks.insert(name, tinted(mark, UiColor::secondary, 14));
        // Each of these marks also gets a ".disabled" tertiary variant, which paint looks up for
        // disabled symbol buttons.
        m_look.marks.insert(name + QStringLiteral(".disabled"), tinted(mark, UiColor::tertiary, 14));
    }
    return m_look;
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    using Kind = Piece::Kind;
    const QPalette& palette = option.palette;
    const Look& cached = look(palette);
    const RowLayout layout = rowLayout(option.rect, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) {
        // A tint, so the row's links and coloured words stay readable on it.
        QColor tint = palette.color(QPalette::Highlight);
        tint.setAlpha(40);
        painter->fillRect(option.rect, tint);
    }
    painter->setPen(QPen(uiColor(UiColor::tertiary, palette), 0.5));
    // A hairline separator along the row's bottom edge, inset by the padding at both ends.
    painter->drawLine(option.rect.bottomLeft() + QPointF(kRowPadding, 0), option.rect.bottomRight() - QPointF(kRowPadding, 0));

    const int stateIndex = index.data(QueueListModel::stateRole).toInt();
    const QString status = index.data(QueueListModel::statusRole).toString();
    // Cancelled jobs share state index 2 with failures and are told apart only by the status text
    // "Cancelled", which selects slot 5. Every other index is clamped into slots 0 to 4.
    const bool cancelled = stateIndex == 2 && status == QStringLiteral("Cancelled");
    painter->drawPixmap(layout.icon, cached.symbols.value(cancelled ? 5 : std::clamp(stateIndex, 0, 4)));

    const QFontMetrics titleMetrics(cached.title);
    const QFontMetrics smallMetrics(cached.small);
    painter->setFont(cached.title);
    painter->setPen(uiColor(UiColor::primary, palette));
    painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                              layout.title.width()));
    const QString subtitle = index.data(QueueListModel::subtitleRole).toString();
    if (!subtitle.isEmpty()) {
        painter->setFont(cached.small);
        painter->setPen(uiColor(UiColor::secondary, palette));
        painter->drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(subtitle, Qt::ElideRight, layout.subtitle.width()));
    }

    for (const Piece& piece : layout.pieces) {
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
            if (piece.caption.isEmpty()) {
                // Without a caption the 14-pixel mark is centred, hence the 7-pixel offset.
                painter->drawPixmap(piece.rect.center() - QPoint(7, 7), mark);
                break;
            }
            painter->setFont(cached.digits);
            painter->setPen(uiColor(UiColor::secondary, palette));
            // The caption is drawn left of the mark; the last 19 pixels hold the 14-pixel mark and
            // its gap.
            painter->drawText(piece.rect.adjusted(0, 0, -19, 0), Qt::AlignLeft | Qt::AlignVCenter, piece.caption);
            painter->drawPixmap(QPoint(piece.rect.right() - 14, piece.rect.center().y() - 7), mark);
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
                // Example: text "0.2500" on a 200-pixel track fills 50 pixels.
                filled.setWidth(bar.width() * piece.text.toDouble());
            }
            QPainterPath done;
            done.addRoundedRect(filled, 2, 2);
            painter->fillPath(done, uiColor(UiColor::accent, palette));
            break;
        }
        }
    }

    if (layout.hasError) {
        const QString failure = index.data(QueueListModel::failureTextRole).toString();
        const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
        painter->setFont(cached.detail);
        auto labelled = [&](const QRect& rect, const QString& mark, const QString& text) {
            // The 12-pixel marks are centred vertically with a 6-pixel offset; the text starts 15
            // pixels in, as rowLayout reserved.
            painter->drawPixmap(QPoint(rect.left(), rect.center().y() - 6), cached.marks.value(mark));
            painter->drawText(rect.adjusted(15, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        };
        painter->setPen(uiColor(UiColor::primary, palette));
        labelled(layout.error.disclosure, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 QStringLiteral("Error details"));
        if (expanded) {
            const bool copied = index.data(QueueListModel::errorCopiedRole).toBool();
            painter->setPen(uiColor(UiColor::secondary, palette));
            // A null copy rectangle means there is no clipboard, so no copy control is drawn.
            if (!layout.error.copy.isNull())
                labelled(layout.error.copy, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"),
                         copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
            painter->setFont(cached.monospaced);
            painter->setPen(uiColor(UiColor::primary, palette));
            painter->drawText(layout.error.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, failure);
        }
    }
    painter->restore();
}

QueueListView::QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard,
                             QWidget* parent, QueueRowActions* actions)
    : QListView(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("queueList"));
    setAccessibleName(QStringLiteral("Queue"));
    m_listModel = new QueueListModel(model, this);
    setModel(m_listModel);
    // Given this view as its parent and list, so the delegate measures against this viewport.
    m_delegate = new QueueRowDelegate(preferences, clipboard, this, actions);
    setItemDelegate(m_delegate);
    // Rows grow and shrink with their sections.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::StyledPanel);
    setMouseTracking(true);
    // The loader and the popover are children of the view; the popover reaches the loader only
    // through a QPointer.
    m_mediaInfo = new MediaInfoLoader(model, this);
    m_popover = new MediaInfoPopover(*m_mediaInfo, preferences, this);
    connect(m_delegate, &QueueRowDelegate::mediaInfoRequested, this,
            [this](const QUuid& id, bool output, const QRect& button) {
                // Each request shows the popover for that row's file, source or output, above the
                // clicked button.
                m_popover->showFor({id, output}, button);
            });
}

void QueueListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Only single-cell changes are checked; any range goes straight to the base implementation.
    if (topLeft == bottomRight && topLeft.isValid()) {
        // A row whose sections came or went needs the rows below it moved.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QRect shown = visualRect(topLeft);
        // The row's new size hint is compared with its drawn height. A mismatch schedules a
        // delayed layout, which moves the rows below and repaints them.
        if (itemDelegate()->sizeHint(option, topLeft).height() != shown.height()) {
            scheduleDelayedItemsLayout();
            return;
        }
        // A row with an unchanged height that lies outside the viewport needs no repaint.
        if (!viewport()->rect().intersects(shown))
            return;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void QueueListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // The "Queue is empty" text is drawn only when there are no rows, after the base paint, so it
    // appears on the empty viewport.
    if (m_listModel->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setFont(scaledFont({.size = 13}, currentUIScale(m_preferences)));
    painter.setPen(uiColor(UiColor::tertiary, palette()));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Queue is empty"));
}

} // namespace kestrova::app
