#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class RaceTally;

// A window beside the main window: the race's counts and the last passings in
// a font large enough to read at arm's length.
class RaceView final : public QWidget
{
    Q_OBJECT

public:
    explicit RaceView(RaceTally &tally, QWidget *parent = nullptr);

    QLabel *reads() const { return m_reads; }
    QLabel *passings() const { return m_passings; }
    QLabel *finishers() const { return m_finishers; }
    QLabel *unknownChips() const { return m_unknown; }
    QPlainTextEdit *lastPassings() const { return m_last; }

private:
    void refresh();

    RaceTally &m_tally;
    QLabel *m_reads, *m_passings, *m_finishers, *m_unknown;
    QPlainTextEdit *m_last;
};
