// The delegate that paints the rows of the main window's queue list and takes their clicks.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/shell/queue_row_actions.h"
#include "Kestrova/shell/queue_row_content.h"

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

class QListView;

namespace kestrova::app {

class Clipboard;
class LivePreferences;

// Paints a row: the state symbol, the title and subtitle with their badges, the controls
// at the end of the top line, then the sections the item's state and fields call for.
class QueueRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `clipboard` null: no Copy button. `actions` null: the row's buttons show disabled.
    QueueRowDelegate(const LivePreferences& preferences, Clipboard* clipboard, QListView* view,
                     QueueRowActions* actions = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the "Error details" disclosure, the Copy button and the failure text sit in a row.
    struct ErrorLayout {
        QRect disclosure;
        QRect copy;
        QRect text;
    };
    ErrorLayout errorLayout(const QRect& row, const QModelIndex& index) const;

    // One painted piece of a row: a text, a badge, a button or the progress bar.
    struct Piece {
        enum class Kind { text, wrappedText, badge, button, linkButton, symbolButton, progress };
        Kind kind = Kind::text;
        QRect rect;
        QString text;       // a symbol button's spoken title
        QString symbol;     // symbol buttons
        QString tooltip;
        QString caption;    // an info button's duration and size
        int color = 0;      // UiColor
        int font = 0;       // 0 small, 1 detail (10 pt), 2 badge (9 pt), 3 monospaced digits
        bool enabled = true;
        std::optional<RowAction> action;
        std::optional<RowControl> control; // the top line's controls
    };
    struct RowLayout {
        QRect icon;
        QRect title;
        QRect subtitle;
        std::vector<Piece> pieces;
        ErrorLayout error;
        bool hasError = false;
        int bottom = 0;
    };
    RowLayout rowLayout(const QRect& row, const QModelIndex& index) const;

    // What a row offers to the mouse and the keyboard alike, in reading order: its buttons
    // with their spoken names, the error disclosure and its Copy.
    struct Target {
        enum class Kind { piece, disclosure, copy };
        Kind kind = Kind::piece;
        int piece = -1; // index into RowLayout::pieces
        QRect rect;
        QString name;
        bool enabled = true;
        QString disabledReason;
    };
    std::vector<Target> targets(const RowLayout& layout, const QModelIndex& index) const;
    // Does what a click on the target does; false when it does nothing.
    bool activate(const RowLayout& layout, const Target& target, QAbstractItemModel* model, const QModelIndex& index);

signals:
    // The source's (output false) or the output's media info button was clicked.
    void mediaInfoRequested(const QUuid& id, bool output, const QRect& button);

private:
    // Fonts and tinted symbols are made once per scale and palette, not per paint.
    struct Look {
        double scale = 0;
        QRgb paletteKey = 0;
        QFont title;
        QFont small;
        QFont detail;     // 10 pt
        QFont badge;      // 9 pt
        QFont digits;     // 10 pt, monospaced digits
        QFont monospaced; // 10 pt, the failure text
        QHash<int, QPixmap> symbols; // by state case, with the cancelled look as 5
        QHash<QString, QPixmap> marks; // chevrons, the copy symbols and the row's button symbols
    };
    const Look& look(const QPalette& palette) const;
    const QFont& pieceFont(const Piece& piece) const;

    // The measures every part of a row's layout shares.
    struct RowFrame {
        const Look& look;
        QRect inner;    // the row less its padding
        int textLeft = 0;
        int width = 0;  // of the text column
    };
    bool rowActionEnabled(const QueueItem& item, RowAction action) const;
    // The top line's controls, laid from the trailing edge; returns where the title must end.
    int layTopLine(RowLayout& layout, const RowFrame& frame, const QueueItem& item,
                   const QueueRowContent& content) const;
    // The subtitle under the title with its badges; returns the top of what follows.
    int laySubtitle(RowLayout& layout, const RowFrame& frame, const QueueRowContent& content,
                    const QModelIndex& index) const;
    // The sections from `y` down, one under the other, ending with the error details; returns
    // the bottom.
    void paintPiece(QPainter* painter, const Piece& piece, const Look& cached, const QPalette& palette) const;
    // The "Error details" disclosure, and when open the Copy button and the failure text.
    void paintErrorDetails(QPainter* painter, const ErrorLayout& error, const Look& cached, const QPalette& palette,
                           const QModelIndex& index) const;
    int laySections(RowLayout& layout, const RowFrame& frame, int y, const QueueItem& item,
                    const QueueRowContent& content, const QModelIndex& index) const;

    const LivePreferences& m_preferences;
    // Each row's height as last measured. The list asks for it on every visualRect and
    // indexAt, and measuring shapes the row's texts; a progress report leaves the item's
    // revision, and so the height, as it was. Cleared with the look.
    struct KnownHeight {
        std::uint64_t revision = 0;
        int width = 0;
        bool expanded = false;
        int height = 0;
    };
    mutable QHash<QUuid, KnownHeight> m_heights;
    Clipboard* m_clipboard = nullptr;
    QListView* m_view = nullptr;
    QueueRowActions* m_actions = nullptr;
    mutable Look m_look;
};

} // namespace kestrova::app
