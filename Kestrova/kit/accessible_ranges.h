// Range controls as screen readers use them. Qt's spin box tells the accessibility bridge no
// step (it asks for a property spin boxes do not have), so the bridge's Increase and Decrease
// move a tenth of the range where the arrow keys move one step; and a busy bar (a progress bar
// without a range) offers Increase and Decrease that change nothing. GUI thread.
#pragma once

#include <QAbstractSpinBox>
#include <QProgressBar>

namespace kestrova::app {

// Names the box and makes its accessible Increase and Decrease move one step, as the arrow
// keys do. `name` is what the box is, without its value ("CRF (lower = better)").
void useAccessibleSteps(QAbstractSpinBox* box, const QString& name);

// A progress bar for work of unknown length: read as a busy progress bar called `name`, with no
// value to read or change.
class BusyBar : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyBar(const QString& name, QWidget* parent = nullptr);
};

} // namespace kestrova::app
