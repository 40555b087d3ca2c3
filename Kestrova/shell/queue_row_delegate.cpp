/*
 * Paints the queue list's rows and handles clicks and tooltips on them, all from a per-row layout
 * that rowLayout rebuilds on each call. rowLayout turns queueRowContent into rectangles for the
 * icon, title and subtitle, plus a list of Pieces. paint, sizeHint, editorEvent and helpEvent each
 * take what they draw, measure, hit-test or explain from that same layout. targets turns the
 * pieces into the ordered list of clickable and focusable items, and activate runs them through
 * QueueRowActions or the list model. Fonts and tinted pixmaps are cached in m_look per scale and
 * palette, and row heights in m_heights per item; building a new look clears the heights.
 */
#include "Kestrova/shell/queue_row_delegate.h"

#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/shell/media_details.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_texts.h"

#include <QHelpEvent>
#include <QImage>
#include <QListView>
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
    // Words are split on single spaces only. A run of spaces yields empty words, and these rejoin
    // unchanged.
    QStringList words = text.split(QLatin1Char(' '));
    bool changed = false;
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) > width) {
            word = metrics.elidedText(word, Qt::ElideMiddle, width);
            changed = true;
        }
    }
    // When nothing was cut, the input itself is returned. The caller can then tell by comparison
    // whether shortening happened, and only in that case keep the full text as a tooltip.
    return changed ? words.join(QLatin1Char(' ')) : text;
}

constexpr int kRowPadding = 8;
constexpr int kIconSize = 20;

} // namespace

QueueRowDelegate::QueueRowDelegate(const LivePreferences& preferences, Clipboard* clipboard, QListView* view,
                                   QueueRowActions* actions)
    : QStyledItemDelegate(view), m_preferences(preferences), m_clipboard(clipboard), m_view(view), m_actions(actions)
{
}

// Each piece stores its font as a small code: 1 is detail, 2 is badge and 3 is digits. 0 or any
// other value falls back to the small font.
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
    // look() rebuilds the cached fonts when the scale or palette has changed, so every metric
    // below uses the current fonts.
    const Look& cached = look(m_view->palette());
    const auto* list = qobject_cast<const QueueListModel*>(index.model());
    const QueueItem* item = list ? list->itemAt(index.row()) : nullptr;
    const QRect inner = row.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    const int iconSide = scaledMetric(kIconSize, cached.scale);
    layout.icon = QRect(inner.left(), inner.top() + 2, iconSide, iconSide);
    const int textLeft = layout.icon.right() + 10;
    // The text column is at least 80 px wide even in a very narrow row, so wrapping and eliding
    // always have some room.
    const RowFrame frame{.look = cached, .inner = inner, .textLeft = textLeft,
                         .width = std::max(80, inner.right() - textLeft)};
    const int lineHeight = QFontMetrics(cached.title).height();
    // Without a QueueListModel or an item at this row, only a title line is laid out, which gives
    // sizeHint a one-line height.
    if (!item) {
        layout.title = QRect(textLeft, inner.top(), frame.width, lineHeight);
        layout.bottom = layout.title.bottom() + kRowPadding;
        return layout;
    }
    const QueueRowContent content = queueRowContent(*item);
    // The top line's controls are laid out first and report where they begin. The title takes what
    // is left to their left, with a minimum of 40 px.
    const int titleEnd = layTopLine(layout, frame, *item, content);
    layout.title = QRect(textLeft, inner.top(), std::max(40, titleEnd - textLeft), lineHeight);
    int y = laySubtitle(layout, frame, content, index);
    y = laySections(layout, frame, y, *item, content, index);
    // The row always reaches at least just below the icon, so a row without sections is never
    // shorter than its icon.
    layout.bottom = std::max(y, layout.icon.bottom() + 4) + kRowPadding - 4;
    return layout;
}

bool QueueRowDelegate::rowActionEnabled(const QueueItem& item, RowAction action) const
{
    // Without QueueRowActions every action reads as unavailable, so its buttons draw disabled.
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
    // x starts one pixel past the inner right edge, so the first control ends exactly on that
    // edge. Each place() moves x left by the piece's width and then by an 8 px gap, so the
    // returned x lies 8 px left of the leftmost control.
    int x = inner.right() + 1;
    auto place = [&](Piece piece, int w, int h) {
        x -= w;
        // Pieces are centred on the title line: with a 20 px line and a 14 px piece, the piece's
        // top sits 3 px below the line's top.
        piece.rect = QRect(x, lineTop + (lineHeight - h) / 2, w, h);
        x -= 8;
        layout.pieces.push_back(std::move(piece));
    };
    auto symbolButton = [&](RowControl control, const char* symbol, std::string_view title,
                            std::optional<RowAction> action, QString tooltip = {}) {
        // A symbol button without an action is always enabled; one with an action asks
        // QueueRowActions.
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
        // A missing duration drops its part of the caption, and a missing size shows an em dash,
        // so the caption is never empty.
        if (duration)
            caption = uiString(MediaDetails::durationText(*duration)) + QStringLiteral(" \u00B7 ");
        caption += bytes ? byteCountText(*bytes) : QStringLiteral("\u2014");
        const QFontMetrics digits(cached.digits);
        Piece piece{.kind = Kind::symbolButton, .text = help, .symbol = QStringLiteral("info.circle"),
                    .tooltip = help, .caption = caption, .control = control};
        // The width covers the caption, a 5 px gap and the mark, which is how paintPiece splits
        // the rect. The height is the larger of the button height and the digit height.
        place(std::move(piece), digits.horizontalAdvance(caption) + 5 + markSide, std::max(buttonSide, digits.height()));
    };
    // Walking the controls backwards puts the last one at the far right, so from left to right the
    // line reads in the content's order.
    for (auto control = content.controls.rbegin(); control != content.controls.rend(); ++control) {
        switch (*control) {
        case RowControl::fileTrim:
            // When enabled, the tooltip explains the scissors; when disabled, it says why trimming
            // is unavailable, and targets() offers that text as the disabled button's reason.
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
            // The ▾ marks the button as opening a menu. It is enabled only when the content allows
            // it and QueueRowActions can export this item's transcript.
            Piece piece{.kind = Kind::button, .text = uiString(content.transcriptMenuTitle) + QStringLiteral(" \u25BE"),
                        .tooltip = uiString(kTranscriptMenuHelp),
                        .font = 1,
                        .enabled = content.transcriptMenuEnabled && m_actions && m_actions->canExportTranscript(item),
                        .control = *control};
            place(std::move(piece), detail.horizontalAdvance(piece.text) + 16, detail.height() + 4);
            break;
        }
        case RowControl::outputInfo: {
            // A smaller output is drawn green, a larger one orange, and anything else in the
            // secondary colour.
            const auto change = MediaDetails::sizeChange(item.sourceBytes, item.outputBytes);
            const UiColor color = change.kind == MediaDetails::SizeChange::Kind::smaller  ? UiColor::green
                                  : change.kind == MediaDetails::SizeChange::Kind::larger ? UiColor::orange
                                                                                         : UiColor::secondary;
            // These three pieces are placed right to left, so the line reads "→", then the output
            // info, then the size change.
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
    // The subtitle line is tall enough for either the small text or a badge with its 4 px of
    // padding.
    const int subtitleHeight = std::max(small.height(), badge.height() + 4);
    int badgesWidth = 0;
    std::vector<Piece> badges;
    if (content.trimBadge) {
        Piece piece{.kind = Kind::badge, .text = uiString(*content.trimBadge), .font = 2};
        // Badges are first measured at x = 0. Their horizontal place is known only once the
        // subtitle's width has been fixed below.
        piece.rect = QRect(0, y + (subtitleHeight - badge.height() - 4) / 2, badge.horizontalAdvance(piece.text) + 10,
                           badge.height() + 4);
        badges.push_back(std::move(piece));
    }
    if (content.hdrBadge) {
        // The HDR badge is bare orange text rather than a boxed badge, but it uses the badge font.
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
    // The subtitle gets its text width, but never more than the badges leave. With an 80 px...
    // rather: with a 300 px column, badges taking 100 px and a 250 px subtitle, the subtitle is
    // cut to 200 px and elided when painted.
    const int subtitleWidth = std::min(small.horizontalAdvance(subtitle) + 1, std::max(0, width - badgesWidth));
    layout.subtitle = QRect(textLeft, y, subtitleWidth, subtitleHeight);
    // Badges follow the subtitle, with a 5 px gap only when there is subtitle text.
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
        // When a long run had to be cut, the full text moves to the tooltip, so nothing is lost.
        if (shortened != piece.text) {
            piece.tooltip = piece.text;
            piece.text = shortened;
        }
        // The height is measured with word wrap at the column width and an effectively unbounded
        // height. y then moves below the text plus 4 px.
        const int height = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, piece.text).height();
        piece.rect = QRect(textLeft, y, width, height);
        y += height + 4;
        layout.pieces.push_back(std::move(piece));
    };
    auto button = [&](Kind kind, QString text, RowAction action, bool isEnabled, QString tooltip = {}) {
        Piece piece{.kind = kind, .text = std::move(text), .tooltip = std::move(tooltip), .font = 1,
                    .enabled = isEnabled, .action = action};
        // Boxed buttons get 16 px for their frame; link buttons get only 2.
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
        // The fraction travels as text with four decimals, clamped to 0..1. Empty text tells
        // paintPiece that the bar is indeterminate.
        if (content.progress)
            bar.text = QString::number(std::clamp(*content.progress, 0.0, 1.0), 'f', 4);
        y += 8;
        layout.pieces.push_back(std::move(bar));
    }
    if (content.costSummary) {
        wrapped(*content.costSummary, UiColor::secondary, 1);
        // back() is the summary piece that wrapped() just added; it gets the explanatory tooltip.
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
        // The button is enabled only when no export is running and the actions allow saving.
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
        // For a failure, the disclosure line is always laid out. The copy button and the error
        // text are laid out only while the model reports the details as expanded.
        layout.hasError = true;
        ErrorLayout& error = layout.error;
        error.disclosure = QRect(textLeft, y,
                                 smallMarkSide + 3 + detail.horizontalAdvance(uiString(kErrorDetailsTitle)) + 4,
                                 detail.height() + 2);
        y = error.disclosure.bottom() + 3;
        if (index.data(QueueListModel::errorExpandedRole).toBool()) {
            // Without a clipboard, the copy rect stays null; targets() and paintErrorDetails both
            // treat a null rect as no copy button.
            if (m_clipboard)
                error.copy = QRect(error.disclosure.right() + 6, error.disclosure.top(),
                                   smallMarkSide + 3 + detail.horizontalAdvance(uiString(kCopiedTitle)) + 4,
                                   detail.height() + 2);
            const QString text = index.data(QueueListModel::failureTextRole).toString();
            const QFontMetrics mono(cached.monospaced);
            // The error text is measured in the same monospaced font it is painted in, so its
            // height matches paintErrorDetails.
            const QRect bounds = mono.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
            error.text = QRect(textLeft, y, width, bounds.height());
            y = error.text.bottom() + 3;
        }
    }
    return y;
}

QueueRowDelegate::ErrorLayout QueueRowDelegate::errorLayout(const QRect& row, const QModelIndex& index) const
{
    // The full layout is rebuilt, and only its error part is returned.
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
        // Only interactive pieces become targets: info buttons, pieces with an action, and the
        // transcript menu. Plain text, such as the percentage, the status word or the size-change
        // text, is skipped.
        if (!info && !piece.action && piece.control != RowControl::transcriptMenu)
            continue;
        QString name = piece.text;
        // An info button is named by its help followed by its caption, for example the output help
        // and then "1:15 · 201 KB".
        if (info && !piece.caption.isEmpty())
            name += QStringLiteral(", ") + piece.caption;
        // The target stores its index into layout.pieces. A disabled target also carries the
        // piece's tooltip as the reason it is unavailable.
        result.push_back({Target::Kind::piece, static_cast<int>(i), piece.rect, name, piece.enabled,
                          piece.enabled ? QString() : piece.tooltip});
    }
    if (layout.hasError) {
        const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
        // The disclosure and copy targets come after all pieces and use -1, since they are not
        // pieces.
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
    // Foreign models and disabled targets do nothing, and the event is reported as unhandled.
    if (!list || !target.enabled)
        return false;
    if (target.kind == Target::Kind::disclosure) {
        list->toggleErrorDetail(index.row());
        // Toggling changes the row's height. sizeHintChanged makes the view ask again, and because
        // the expanded flag is part of the height cache's key, the row is measured anew.
        emit sizeHintChanged(index);
        return true;
    }
    if (target.kind == Target::Kind::copy) {
        if (m_clipboard)
            list->copyErrorDetails(index.row(), *m_clipboard);
        return true;
    }
    // target.piece indexes the layout passed in here, so that must be the layout targets() was
    // built from.
    const Piece& piece = layout.pieces[static_cast<std::size_t>(target.piece)];
    const QUuid id = index.data(QueueListModel::idRole).toUuid();
    if (piece.control == RowControl::sourceInfo || piece.control == RowControl::outputInfo) {
        // The size-change and arrow texts share the outputInfo control but are not buttons.
        if (piece.kind != Piece::Kind::symbolButton)
            return false;
        emit mediaInfoRequested(id, piece.control == RowControl::outputInfo,
                                QRect(m_view->viewport()->mapToGlobal(piece.rect.topLeft()), piece.rect.size()));
        return true;
    }
    if (piece.control == RowControl::transcriptMenu && m_actions) {
        // WA_DeleteOnClose makes the menu delete itself once it closes. Each entry captures the
        // actions pointer, the item's id and the format by value, not the row or the layout, so a
        // later choice still reaches the same item.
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
    // Only left-button releases can activate a target; any other button's release returns false.
    // Event types other than a release go to the base delegate.
    if (!qobject_cast<QueueListModel*>(model) || mouse->button() != Qt::LeftButton)
        return false;
    const RowLayout layout = rowLayout(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    // The first target whose rect contains the release point wins; a release anywhere else returns
    // false.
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
            // A piece's own tooltip takes precedence, such as the full text of a shortened section
            // or a button's help.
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
        // Outside every tooltip area, any shown tooltip is hidden and the event is reported as
        // handled, so no default tooltip appears.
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
    // The large height leaves the layout unbounded vertically; only the bottom it reaches is used.
    const QRect row(0, 0, width, 10000);
    const auto* list = qobject_cast<const QueueListModel*>(index.model());
    const QueueItem* item = list ? list->itemAt(index.row()) : nullptr;
    if (!item)
        return {width, rowLayout(row, index).bottom + 1};
    // look() is called for its side effect: if the scale or palette changed, it clears m_heights
    // before the lookup below.
    look(m_view->palette()); // a new look forgets the heights
    const KnownHeight key{.revision = list->revisionAt(index.row()), .width = width,
                          .expanded = index.data(QueueListModel::errorExpandedRole).toBool()};
    // A cached height is reused only for the same item revision, viewport width and error
    // expansion; a change in any of them triggers a new measurement.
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
    // The palette is keyed by the XOR of its base and text colours. Everything is rebuilt when
    // that key or the scale changes, and on first use, while no symbols exist yet.
    const QRgb key = palette.color(QPalette::Base).rgb() ^ palette.color(QPalette::Text).rgb();
    if (m_look.scale == scale && m_look.paletteKey == key && !m_look.symbols.isEmpty())
        return m_look;
    m_look.scale = scale;
    m_look.paletteKey = key;
    // New fonts change every row's height, so all cached heights are dropped.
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
                // Fully transparent pixels and near-white ones (gray above 200) keep their colour.
                // Every other pixel takes the ink colour but keeps its own alpha, so antialiased
                // edges stay smooth.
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
    // Indices 0 to 5 follow the array's order. paint picks one from the model's state value, and
    // index 5 is kept for cancelled rows.
    for (int i = 0; i < 6; ++i)
        m_look.symbols.insert(i, tinted(looks[i].first, looks[i].second, scaledMetric(kIconSize, scale)));
    // The error-detail marks are drawn at 12 px. Only the button symbols below also get a
    // ".disabled" version in the tertiary colour; these cover every symbol the top line's symbol
    // buttons use.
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
    // When the list view limits painting to a region, anything outside it (plus a 2 px margin) is
    // skipped. Without such a view, or with an empty region, everything is drawn.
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
        // A hairline separator runs along the row's bottom, inset by the row padding at both ends.
        painter->setPen(QPen(uiColor(UiColor::tertiary, palette), 0.5));
        painter->drawLine(option.rect.bottomLeft() + QPointF(kRowPadding, 0),
                          option.rect.bottomRight() - QPointF(kRowPadding, 0));
    }

    const int stateIndex = index.data(QueueListModel::stateRole).toInt();
    const QString status = index.data(QueueListModel::statusRole).toString();
    // A row with state value 2 whose status is the cancelled word gets symbol 5. Other state
    // values are clamped to 0..4, so an out-of-range value still gets a symbol.
    const bool cancelled = stateIndex == 2 && status == uiString(kCancelledStatusWord);
    if (drawn(layout.icon))
        painter->drawPixmap(layout.icon, cached.symbols.value(cancelled ? 5 : std::clamp(stateIndex, 0, 4)));

    const QFontMetrics titleMetrics(cached.title);
    const QFontMetrics smallMetrics(cached.small);
    if (drawn(layout.title)) {
        painter->setFont(cached.title);
        painter->setPen(uiColor(UiColor::primary, palette));
        // The title is elided in the middle, keeping both the start and the end of the name;
        // helpEvent shows it in full.
        painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                  layout.title.width()));
    }
    // The subtitle is fetched only when its rect will be drawn; an empty string then skips
    // painting it.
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
        // focusedTarget indexes the same targets() list that the keyboard moves through. A
        // negative value rings the whole row, and an index past the end of the list draws no ring.
        const int target = list->focusedTarget();
        painter->setPen(QPen(uiColor(UiColor::accent, palette), 2));
        painter->setBrush(Qt::NoBrush);
        if (target >= 0 && target < static_cast<int>(all.size()))
            painter->drawRoundedRect(QRectF(all[static_cast<std::size_t>(target)].rect).adjusted(-2, -2, 2, 2), 4, 4);
        else if (target < 0)
            painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 6, 6);
    }

    // The error details are painted last, over everything else.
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
        // Badges sit on a light tint of the tertiary colour, with primary text centred inside.
        painter->fillPath(path, uiColor(UiColor::tertiary, palette).lighter(175));
        painter->setPen(uiColor(UiColor::primary, palette));
        painter->drawText(piece.rect, Qt::AlignCenter, piece.text);
        break;
    }
    case Kind::button: {
        QPainterPath path;
        // The half-pixel inset places the 1 px outline on pixel centres.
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
        // The mark's size is taken in device-independent pixels, so a high-DPI pixmap is
        // positioned by its logical size.
        const int side = qRound(mark.deviceIndependentSize().height());
        if (piece.caption.isEmpty()) {
            painter->drawPixmap(piece.rect.center() - QPoint(side / 2, side / 2), mark);
            break;
        }
        painter->setFont(cached.digits);
        painter->setPen(uiColor(UiColor::secondary, palette));
        // With a caption, the text fills the rect minus the mark and a 5 px gap, and the mark sits
        // at the right edge, matching the width infoButton reserved.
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
            // The text is the clamped fraction from laySections: "0.5000" on a 200 px bar fills
            // 100 px. The indeterminate segment above covers 35% to 65% of the bar.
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
    // The failure text and the expanded flag are read fresh from the model on each paint.
    const QString failure = index.data(QueueListModel::failureTextRole).toString();
    const bool expanded = index.data(QueueListModel::errorExpandedRole).toBool();
    painter->setFont(cached.detail);
    auto labelled = [&](const QRect& rect, const QString& mark, const QString& text) {
        const QPixmap& pixmap = cached.marks.value(mark);
        // The mark is centred vertically at the rect's left edge. The text starts after the mark's
        // width plus 3 px, which matches the smallMarkSide + 3 that laySections reserved.
        painter->drawPixmap(QPoint(rect.left(), rect.center().y() - qRound(pixmap.deviceIndependentSize().height()) / 2), pixmap);
        painter->drawText(rect.adjusted(qRound(pixmap.deviceIndependentSize().width()) + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    painter->setPen(uiColor(UiColor::primary, palette));
    labelled(error.disclosure, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
             uiString(kErrorDetailsTitle));
    if (expanded) {
        // While the model reports the details as copied, the copy mark becomes a checkmark and the
        // title becomes the copied title.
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

} // namespace kestrova::app
