#pragma once

#include "core/StationView.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <deque>

// The race at a glance, counted from what the station did since it started:
// reads taken from the reader, passings recorded (starts and laps; passings to
// ignore are listed, not counted), finishers and chips that belong to nobody.
class RaceTally final : public QObject
{
    Q_OBJECT

public:
    static constexpr int Kept = 50; // last passings kept for the view

    using QObject::QObject;

    void read();
    void passing(const RecordedPassing &passing);
    void unknownChip(quint32 tag);

    int reads() const { return m_reads; }
    int passings() const { return m_passings; }
    int finishers() const { return m_finishers.size(); }
    int unknownChips() const { return m_unknown.size(); }
    // Newest first.
    const std::deque<RecordedPassing> &lastPassings() const { return m_last; }

    // "0012  C1  10:31:05.42   0:31:05.4": one passing in the view's columns.
    static QString line(const RecordedPassing &passing);

signals:
    void changed();

private:
    int m_reads = 0;
    int m_passings = 0;
    QSet<QString> m_finishers;
    QSet<quint32> m_unknown;
    std::deque<RecordedPassing> m_last;
};
