// The queue list of the main window: a list model over QueueModel's items and the delegate
// that paints one row. A change of one item repaints that row only; adding or removing
// items inserts or removes just those rows.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/shell/media_info_popover.h"
#include "Kestrova/shell/queue_row_actions.h"
#include "Kestrova/shell/queue_row_content.h"
#include "converter_engine/job_failure.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QSet>
#include <QPixmap>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

class Clipboard;
class LivePreferences;
class QueueModel;

// GUI thread only.
class QueueListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        subtitleRole,
        statusRole,
        progressRole, // double 0…1; invalid while not running or unknown. A change of this
                      // role alone leaves the row's height and pieces as they were.
        stateRole,    // the state's case index
        outputRole,   // the published file's path, done items only
        detailRole,   // the output's name, a cancelled or warned item's note
        failureTextRole, // failureDetailText of a failed, not cancelled item; invalid otherwise
        errorExpandedRole,
        errorCopiedRole,
    };

    explicit QueueListModel(QueueModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The selected action may have come to name something else or nothing (a preset deleted or
    // changed): staged rows read it again.
    void actionMayHaveChanged();

    // The row of an item, or -1.
    int rowOf(const QUuid& id) const;
    // The revision of a row's item (see QueueModel::itemRevision); 0 out of range.
    std::uint64_t revisionAt(int row) const;
    // The item of a row; null out of range. Valid until the queue changes.
    const QueueItem* itemAt(int row) const;

    // The failed row's "Error details": shown or hidden, and copied to the clipboard (the
    // label then reads "Copied" for as long as the row exists).
    void toggleErrorDetail(int row);
    void copyErrorDetails(int row, Clipboard& clipboard);

private:
    void follow();
    void reindex();
    // The selected action as staged rows name it: none when it does not resolve.
    std::optional<ActionID> rowAction() const;
    void itemChanged(const QUuid& id);
    // What decides a row's height and pieces, less its progress: a report that leaves it
    // alone changes the progress only.
    struct RowShape {
        QueueRowContent content;
        std::string title;
        std::string subtitle;
        bool operator==(const RowShape&) const = default;
    };
    RowShape shapeOf(const QueueItem& item) const;
    // A row's shape and the item's revision it was taken at: a report that leaves the
    // revision alone moved the progress only and is told so without taking the shape again.
    struct KnownShape {
        RowShape shape;
        std::uint64_t revision = 0;
    };
    KnownShape knownShapeOf(const QueueItem& item) const;

    QueueModel& m_model;
    std::vector<QUuid> m_ids;        // the rows as the view knows them
    QHash<QUuid, int> m_rows;        // id → row
    QHash<QUuid, int> m_itemIndex;   // id → index in the queue's items
    QSet<QUuid> m_expanded;
    QSet<QUuid> m_copied;
    QHash<QUuid, KnownShape> m_shapes;
};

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

// The list view: "Queue is empty" in place of rows while there are none.
class QueueListView final : public QListView {
    Q_OBJECT
public:
    QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard = nullptr,
                  QWidget* parent = nullptr, QueueRowActions* actions = nullptr);
    QueueListModel& listModel() { return *m_listModel; }
    QueueRowDelegate& rowDelegate() { return *m_delegate; }
    MediaInfoLoader& mediaInfo() { return *m_mediaInfo; }
    MediaInfoPopover& mediaInfoPopover() { return *m_popover; }

    // The row button the keyboard stands on in the current row (an index into the delegate's
    // targets), or -1 for the row itself. Tab steps through the current row's buttons before
    // it leaves the list; Return or Space presses the button; Delete removes the row.
    int focusedTarget() const { return m_focusTarget; }
    // The area of the viewport the paint under way covers; empty outside a paint. Parts of a
    // row that lie outside it are not drawn, as none of their pixels would be kept.
    const QRegion& paintArea() const { return m_paintArea; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    // A progress report only notes its row; the rows noted are repainted together, in sight
    // only, at most once a frame. Any other change lays the rows out again, since it may change
    // the row's height and so where every row below sits.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    QueueListModel* m_listModel = nullptr;
    QueueRowDelegate* m_delegate = nullptr;
    MediaInfoLoader* m_mediaInfo = nullptr;
    MediaInfoPopover* m_popover = nullptr;
    QueueRowActions* m_actions = nullptr;
    const LivePreferences& m_preferences;
    int m_focusTarget = -1;
    QRegion m_paintArea;
    // Rows whose progress moved since the last frame, and when a frame last repainted rows.
    QSet<QUuid> m_progressMoved;
    QTimer m_progressFrame;
    QElapsedTimer m_sinceProgressFrame;

    // Asks for the repaint of the noted rows' progress, those in sight.
    void repaintMovedProgress();
    std::vector<QueueRowDelegate::Target> currentTargets(QueueRowDelegate::RowLayout* layout = nullptr) const;
    void setFocusTarget(int target);
};

} // namespace kestrova::app
