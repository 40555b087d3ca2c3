// A layout that lines its widgets up left to right and wraps to a new line where the width
// ends, so a row of chips never clips at a large interface scale. GUI thread only.
#pragma once

#include <QLayout>
#include <QList>

namespace kestrova::app {

class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Puts a widget at an index, for an order that follows a list.
    void insertWidget(int index, QWidget* widget);

private:
    // Lays the items out within `rect` (when `apply`) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing = 6;
};

} // namespace kestrova::app
