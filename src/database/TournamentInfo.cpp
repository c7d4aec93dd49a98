/*
 * Reads the tournament's setup into StationState and tells the windows through signals.
 * loadMinLaps reads each class's minimum laps for the GameCode held; bTikiInfoUpdateClick takes
 * the code from execinfo, looks it up in tiki, then reloads the class list and minimum laps;
 * bManualClick looks up a code the operator typed. All statements run at once on the data module's
 * shared statement objects, so a failed open throws out of these methods. A switch to a different
 * code found in tiki first passes refusedWhileReaderOpen, which can stop it before any state
 * changes.
 */
#include "database/TournamentInfo.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "core/StationState.h"

QStringList loadMinLaps(TDM1 &dm, StationState &state)
{
    TQuery &q = dm.Qedit;
    q.clear();
    q.add(QStringLiteral("select a.class,b.ccode,b.cname,b.minlap from env a"));
    q.add(QStringLiteral("left join cs_master b"));
    q.add(QStringLiteral("on a.class=b.ccode"));
    q.add(QStringLiteral("where tcode = '") + sqlText(state.GameCode) + QStringLiteral("' and rank=1"));
    q.open();
    QStringList lines;
    for (q.first(); !q.eof(); q.next()) {
        const QString minLap = q.fieldText(QStringLiteral("minlap"));
        // Each line is "cname/minlap". When the left join finds no cs_master row, ccode is NULL
        // and fieldInt gives 0, so that minimum lap is stored under class 0.
        lines << q.fieldText(QStringLiteral("cname")) + QLatin1Char('/') + minLap;
        state.setMinLap(q.fieldInt(QStringLiteral("ccode")), minLap);
    }
    return lines;
}

TournamentInfo::TournamentInfo(TDM1 &dm, StationState &state, DialogService &dialogs, ReaderOpen readerOpen,
                               QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_state(state)
    , m_dialogs(dialogs)
    , m_readerOpen(std::move(readerOpen))
{
}

void TournamentInfo::bTikiInfoUpdateClick()
{
    TQuery &list = m_dm.qList;
    list.clear();
    list.add(QStringLiteral("select tcode from execinfo where num=1"));
    list.open();
    // No row, or a NULL tcode, gives an empty code and skips the tiki lookup.
    const QString code = list.rowCount() > 0 ? list.fieldText(QStringLiteral("tcode")) : QString();
    list.close();

    if (!code.isEmpty()) {
        list.clear();
        list.add(QStringLiteral("select * from tiki where tcode='") + sqlText(code) + QStringLiteral("'"));
        list.open();
        const bool found = list.rowCount() > 0;
        // Fields are read before close(), which empties the rows.
        const QString name = found ? list.fieldText(QStringLiteral("TIKIMEI")) : QString();
        const int eventKind = found ? list.fieldInt(QStringLiteral("SYUMOKU")) : 0;
        const int midCount = found ? list.fieldInt(QStringLiteral("MIDNUM")) : 0;
        list.close();
        // A refusal returns before any state changes, the class list and minimum laps included.
        if (found && code != m_state.GameCode && refusedWhileReaderOpen(m_readerOpen, m_dialogs))
            return;
        // EventKind and MidCount follow any row found, but GameCode and GameName change only when
        // TIKIMEI is not empty.
        if (found) {
            m_state.EventKind = eventKind;
            m_state.MidCount = midCount;
        }
        if (!name.isEmpty()) {
            m_state.GameCode = code;
            m_state.GameName = name;
            emit codeShown(code);
            emit nameShown(name);
        }
    }

    // The class list and the minimum laps follow whatever GameCode now holds,
    // also when execinfo or tiki gave nothing new.
    TQuery &classes = m_dm.Qclass;
    classes.clear();
    classes.add(QStringLiteral("SELECT A.CCODE AS CODE,"));
    classes.add(QStringLiteral("B.CNAME AS NAME "));
    classes.add(QStringLiteral("FROM CS_MAIN A,"));
    classes.add(QStringLiteral("CS_MASTER B"));
    classes.add(QStringLiteral("WHERE A.tcode='") + sqlText(m_state.GameCode) + QStringLiteral("' AND "));
    classes.add(QStringLiteral("A.CCODE=B.CCODE order by a.ccode"));
    classes.open();
    // The list begins with an empty item ahead of the class names.
    QStringList items{QString()};
    for (classes.first(); !classes.eof(); classes.next())
        items << classes.fieldText(QStringLiteral("NAME"));
    classes.close();
    emit classListChanged(items);

    // The empty list goes out first; if loadMinLaps throws, receivers are left with it.
    emit minLapLinesChanged({});
    emit minLapLinesChanged(loadMinLaps(m_dm, m_state));
}

void TournamentInfo::bManualClick(const QString &typedCode)
{
    QString name;
    // The NoTournament code skips the lookup, so name stays empty and nothing changes.
    if (typedCode != QLatin1String(chip::NoTournament)) {
        TQuery &list = m_dm.qList;
        list.clear();
        list.add(QStringLiteral("select TIKIMEI,syumoku from tiki where tcode='") + sqlText(typedCode)
                 + QStringLiteral("'"));
        list.open();
        if (list.rowCount() > 0) {
            if (typedCode != m_state.GameCode && refusedWhileReaderOpen(m_readerOpen, m_dialogs))
                return;
            list.first();
            name = list.fieldText(QStringLiteral("TIKIMEI"));
            m_state.EventKind = list.fieldInt(QStringLiteral("SYUMOKU"));
        }
    }
    // Unlike bTikiInfoUpdateClick, MidCount is left as it was and only nameShown is emitted.
    if (!name.isEmpty()) {
        m_state.GameCode = typedCode;
        m_state.GameName = name;
        emit nameShown(name);
    }
}
