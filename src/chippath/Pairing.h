#pragma once

#include <QString>
#include <QStringList>

class ChipPathDb;
class ReadContext;
struct StationState;
class TLog;
class TermResolver;
class Recorder;

// Pairs a chip's stored end event with each of its open start events: the
// passing lies at their midpoint. Marks the chip's tag rows processed, keeps
// the pair in tag_data and hands the passing to the recording, each as the
// processing method and the runner's lap plan allow.
class Pairing final
{
public:
    Pairing(ChipPathDb &db, StationState &state, TLog &log, TermResolver &terms, Recorder &recorder);

    // Called by the polling loop after it stored the end event (tag, endMs).
    void PairEndEvent(quint32 tag, quint32 endMs);
    // One start event (startMs) with the end event (endMs).
    void RecordPairedPassing(quint32 tag, quint32 startMs, quint32 endMs);

    // Within a slice nothing of the chip path reads tag_data again: its pairs
    // can wait for the slice's end and go out as few statements.
    void holdPairs(bool on) { m_holdPairs = on; }
    // The pairs held go out, before the slice's transaction commits.
    void writeHeldPairs();
    // The slice's transaction is rolled back.
    void dropHeldPairs() { m_heldPairs.clear(); }

private:
    // The log keeps every statement, also those the tables then do not run.
    void log(const QString &statement);

    ChipPathDb &m_db;
    ReadContext &m_rows;
    StationState &m_state;
    TLog &m_log;
    TermResolver &m_terms;
    Recorder &m_recorder;
    bool m_holdPairs = false;
    QStringList m_heldPairs; // a tag_data row's values after another's
};
