// The main window's summary of what a transcription run will use.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace kestrova::app {

class LivePreferences;

// The line that says what a transcription run will use, with "Options…".
class TranscriptionRunOptionsSummary final : public QFrame {
    Q_OBJECT
public:
    TranscriptionRunOptionsSummary(const LivePreferences& preferences, QWidget* parent = nullptr);
    void setValues(const QString& summary, const QString& priceDetails, bool canOpenOptions);
    QLabel* summaryLabel() const { return m_summary; }
    QPushButton* optionsButton() const { return m_options; }

signals:
    void openOptions();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_summary = nullptr;
    QPushButton* m_options = nullptr;
};

} // namespace kestrova::app
