// A small sketch of one toolbar layout for the Recording pane: the source tiles (expanded
// only), the setup row and the recording row. Not interactive; read as one element. GUI thread.
#pragma once

#include "Kestrova/recording/recording_phase.h"

#include <QWidget>

namespace kestrova::app {

class RecordingLayoutPreview final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingLayoutPreview(RecordingToolbarLayout layout, QWidget* parent = nullptr);

    RecordingToolbarLayout layout() const { return m_layout; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    RecordingToolbarLayout m_layout;
};

} // namespace kestrova::app
