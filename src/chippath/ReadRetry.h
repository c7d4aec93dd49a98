#pragma once

#include "reader/TagReader.h"

#include <QDateTime>
#include <QString>

#include <functional>

class BoxQueue;
class DatabaseError;
class ReaderFrameView;
class TDM1;

// What the polling loop does with a read the database does not take.
//
// A transient failure (server gone, connection lost, a cluster node that left
// the primary component, lock wait, deadlock or certification conflict,
// statement time-out, and whatever else the operator can put right: a table renamed, a
// column dropped) keeps the read and retries it, backing off up to a few
// seconds; the connection is opened again only when it was lost, and the old
// one is closed first, so the server's connection count stays flat (on a
// cluster, to the next synced node: TDM1::reconnect). Reads
// behind it wait. When it lasts, the operator is asked once whether the
// waiting reads may be set aside so that the race goes on.
//
// A permanent failure (the read's own values do not fit: a reader time of 2^31
// ms or more, a time text too long) can never be stored: the read is set aside
// at once and the reads behind it go on.
//
// Set aside means written to a file beside the log, in the reader emulator's
// scenario format, from which lapix-reader-emulator replays it.
//
// The operator always sees, in a status line, how many reads wait, since when
// and the last error; the error box comes once per outage, never inside a run.
// An outage ends once the database has gone CalmMs without a failure; a
// conflict is said only when it repeats.
class ReadRetry final
{
public:
    enum class Kind { Transient, Permanent };
    enum class Next { Try, Wait, SetAside };
    // Without a failure for this long, the next failure is a new outage, with a box of its own.
    static constexpr qint64 CalmMs = 30000;

    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    // Reads waiting: the one in hand and those behind it.
    using Waiting = std::function<int()>;

    ReadRetry(TDM1 &dm, ReaderFrameView &view, BoxQueue &boxes, QString setAsideFile, Waiting waiting, Clock clock = {});

    static Kind kindOf(const DatabaseError &error);
    // A conflict with another transaction (on a cluster, another node's commit):
    // transient, and said only when it repeats.
    static bool isConflict(const DatabaseError &error);
    // Lost connection, or a time-out after which its state is unknown: connect again.
    static bool needsReconnect(const DatabaseError &error);

    // Before a read in hand is tried: Try, or Wait (the run ends, the read is
    // kept) while the back-off runs or the server cannot be reached, or SetAside
    // once the operator agreed and the database is still out.
    Next before();
    // The read in hand failed: Wait (kept, retried later) or SetAside.
    Next failed(const DatabaseError &error);
    // Work other than a read failed (the loop's own tables): kept as an outage.
    void failedOutside(const DatabaseError &error);
    // The read in hand was stored: an outage is over.
    void stored();
    // Writes the read to the set-aside file, on stable storage, with origin
    // (where it was read) in its note. Throws nothing: a file that cannot be
    // written keeps the read waiting (false) instead of losing it.
    bool setAside(const ChipRead &read, const QString &origin);
    // Whether the set-aside file holds the read of that origin.
    bool inSetAsideFile(const QString &origin) const;

    // The last error while reads wait or one was set aside; empty once a read is stored again.
    void onErrorChanged(std::function<void(const QString &)> listener) { m_errorChanged = std::move(listener); }

    bool inOutage() const { return m_failures > 0; }
    int setAsideCount() const { return m_setAside; }
    QString setAsideFile() const { return m_file; }
    // Delay before the next attempt after n failures in a row.
    static int backOffMs(int failures);

private:
    void noteFailure(const DatabaseError &error);
    void showStatus();

    TDM1 &m_dm;
    ReaderFrameView &m_view;
    BoxQueue &m_boxes;
    QString m_file;
    std::function<void(const QString &)> m_errorChanged;
    Waiting m_waiting;
    Clock m_clock;

    int m_failures = 0;           // attempts failed in a row
    qint64 m_nextAttempt = 0;     // on m_clock
    qint64 m_outageStart = 0;
    QDateTime m_since;            // for the operator
    QString m_lastError;
    bool m_announced = false; // the outage's error box was shown
    qint64 m_lastFailure = 0; // on m_clock
    bool m_permanent = false;     // the last failure was the read's own
    bool m_reconnectDue = false;
    bool m_asked = false;         // the set-aside question was asked in this outage
    bool m_agreed = false;        // and answered Yes
    int m_setAside = 0;           // reads set aside since the start
};
