// A path shown whole at any width, read and selected as a label is.
#pragma once

#include <QString>
#include <QTextEdit>

namespace kestrova::app {

// Its lines break between words where they can and anywhere else where they must (a folder name
// longer than the line), so no part of the path is cut off; a label breaks only between words.
// No frame, no scroll bars, drawn on its window; the mouse and the keyboard select and copy the
// path as it is. GUI thread.
class WrappingPathText final : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappingPathText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // A character wide: the path breaks anywhere.
    QSize minimumSizeHint() const override;
};

} // namespace kestrova::app
