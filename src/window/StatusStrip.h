#pragma once

#include <QFrame>
#include <QTimer>

class QCheckBox;
class QLabel;
class QPushButton;
class StationStatus;

// The status area under the main window's controls: the texts of a
// StationStatus, the reader line in colour while the reader is lost, and an
// optional alarm sound then. The strip's height holds four lines: the timing
// line's text shares the log's, which matters least while the station runs.
class StatusStrip final : public QFrame
{
    Q_OBJECT

public:
    explicit StatusStrip(QWidget *parent = nullptr);

    void bind(StationStatus &status);

    QLabel *readerLine() const { return m_reader; }
    QLabel *databaseLine() const { return m_database; }
    QLabel *outputLine() const { return m_output; }
    QLabel *logLine() const { return m_log; }
    // Beside the log line, shown only while the station shares its line or stands by.
    QLabel *lineLine() const { return m_line; }
    QCheckBox *soundBox() const { return m_sound; }
    QPushButton *raceViewButton() const { return m_raceView; }
    // Beeps sounded since the start (for tests: the sound itself cannot be heard there).
    int beeps() const { return m_beeps; }

private:
    void show(StationStatus &status);
    void alarm();

    QLabel *m_reader, *m_database, *m_output, *m_log, *m_line;
    QCheckBox *m_sound;
    QPushButton *m_raceView;
    QTimer m_alarm;
    int m_beeps = 0;
};
