#pragma once

#include "chippath/LineSeat.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

class TDM1;

// What the status strip says of the line: this station's place and its partner's.
struct LineStatus
{
    int role = chip::MainRole;
    bool deciding = false; // a standby deciding without its main
    // The other station of the line that matters most: a standby's main, a main's standby.
    QString partner; // empty: none has said where it stands
    int partnerRole = chip::MainRole;
    bool partnerAlive = false;
    bool partnerDeciding = false;
    std::optional<qint64> behindMs; // how far the partner's stored reads trail this station's

    bool operator==(const LineStatus &) const = default;
};
Q_DECLARE_METATYPE(LineStatus)

// This station's row in lapix_station and what it reads of the other stations
// of its line; for a standby, whether its next read waits for the main, and
// whether it takes over from a main that stopped storing. Another station is
// alive while its row's write count (beat) changes, timed on this station's
// own clock: no two machines' clocks are compared. A row that stood still for
// chip::LineGoneMs is deleted. update() throws DatabaseError.
class TimingLine final
{
public:
    // note: a line for the log, when the standby starts or stops deciding alone.
    using Note = std::function<void(const QString &text)>;
    TimingLine(TDM1 &dm, LineSeat &seat, Note note);

    // Where the station stands, as written to its row.
    struct Where
    {
        std::optional<qint64> lastRead{}, storedTo{};
        // A main's reader clock when it last had nothing more to give and every read was stored.
        std::optional<qint64> heardTo{};
        int waiting = 0;
        bool readerOk = false;
    };
    // Writes this station's row and reads the line's, in a transaction of its own.
    void update(const Where &where);
    // The last update() is older than ms.
    bool due(int ms) const { return !m_updated.isValid() || m_updated.hasExpired(ms); }
    // The line was read since the database was last lost.
    bool known() const { return m_known; }
    // The database is gone for a while: the main's standing is not known.
    void lost();

    // Why a standby decides without its main; None: it follows the main.
    enum class Takeover { None, MainSilent, ReaderLost, Standing };

    // A standby's next read: whether it is processed now. A main's always is.
    bool mayTake(quint32 readTime);
    bool deciding() const { return m_takeover != Takeover::None; }
    // A read at readTime behind the one in hand is taken as the line stands
    // now; mayTake() still decides when it comes (this moves nothing).
    bool takesLater(quint32 readTime) const;

    LineStatus status() const;

private:
    struct Other
    {
        QString station;
        int role = chip::MainRole;
        qint64 silentMs = 0; // since its row last changed, or since it was first seen
        std::optional<qint64> storedTo;
        std::optional<qint64> heardTo;
        bool readerOk = false;
        bool deciding = false;
        // How far it has stored past, by its stored reads or its reader heard empty.
        std::optional<qint64> position() const;
    };
    // What this station saw of another's row: its beat and since when it stands.
    struct Watch
    {
        quint32 beat = 0;
        bool moved = false; // seen to change at least once
        QElapsedTimer since;
    };
    const Other *main() const;
    // What chip::follow weighs for a read at readTime, with main as the line's main (none: silent).
    static chip::FollowFacts facts(const Other *main, quint32 readTime, qint64 stillMs);
    const Other *partner() const;
    void decideAlone(Takeover why, const QString &text);

    TDM1 &m_dm;
    LineSeat &m_seat;
    Note m_note;
    QList<Other> m_others; // the line's other stations still on it, as last read
    QHash<QString, Watch> m_watched; // by station
    bool m_known = false; // m_others is from a read since the last loss
    std::optional<qint64> m_storedTo; // this station's, as last written
    QElapsedTimer m_updated;
    QElapsedTimer m_lostAt; // since the last loss of the database began
    QElapsedTimer m_back; // since the line was read again after it
    // A standby's view of its main's stored position.
    std::optional<qint64> m_mainPosition;
    QElapsedTimer m_mainStill; // since it last moved while reads waited here
    bool m_waiting = false; // a read waited at the last mayTake()
    Takeover m_takeover = Takeover::None;
    bool m_partnerDeciding = false; // a main's standby said it decides alone
    std::optional<qint64> m_tookOverAt; // the main's position when the standby took over
};
