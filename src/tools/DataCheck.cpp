/*
 * Drives a results check window: open builds the results statement in Qdatack for the current
 * tournament, relay or individual, and reads it in the background; the shared timer calls refresh
 * to read it again while the window is shown. A click on a result row opens a detail: the timer
 * stops, any pending background answer is dropped, the bib's chips are looked up in tagid_zek
 * through Qtemp, and Qtagdata is opened with their passings. Clicking a passing shows its time and
 * the time since the bib's start; closing the detail restarts the timer.
 */
#include "tools/DataCheck.h"

#include "core/DialogService.h"
#include "core/StationState.h"
#include "core/TimeValues.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QTimer>

#include <utility>

namespace {

// Field and grid title of each of the seven individual columns.
QList<DataCheckColumns::Column> individualColumns()
{
    return {
        {QStringLiteral("zek"), QStringLiteral("ビブ")},
        {QStringLiteral("midtime1"), QStringLiteral("中間 １")},
        {QStringLiteral("midtime2"), QStringLiteral("中間 ２")},
        {QStringLiteral("midtime3"), QStringLiteral("中間 ３")},
        {QStringLiteral("midtime4"), QStringLiteral("中間 ４")},
        {QStringLiteral("midtime5"), QStringLiteral("中間 ５")},
        {QStringLiteral("runtime"), QStringLiteral("タイム")},
    };
}

QList<DataCheckColumns::Column> relayColumns()
{
    QList<DataCheckColumns::Column> columns;
    // Relay columns use the field names as titles; 1st to 4th are the aliases of the legs'
    // runtimes in the relay statement.
    for (const char *field : {"zek", "1st", "2nd", "3rd", "4th", "runtime"})
        columns.append({QLatin1String(field), QLatin1String(field)});
    return columns;
}

QList<DataCheckColumns::Column> passingColumns()
{
    QList<DataCheckColumns::Column> columns;
    // The empty field gives a column that DataCheckColumns shows empty.
    for (const char *field : {"st", "ft", "rt", "", "status", "id", "tcode"})
        columns.append({QLatin1String(field), QLatin1String(field)});
    return columns;
}

} // namespace

DataCheck::DataCheck(TDM1 &dm, const StationState &state, QTimer &Timer1, DialogService &dialogs, QObject *parent)
    : QObject(parent),
      m_dm(dm),
      m_state(state),
      m_timer(Timer1),
      m_dialogs(dialogs),
      m_individual(dm.DSdatack, individualColumns()),
      m_relay(dm.DSdatack, relayColumns()),
      m_passings(dm.DStagdata, passingColumns())
{
    // Each timeout refreshes; windowShown, a detail and CuteButton2Click start and stop the timer.
    connect(&m_timer, &QTimer::timeout, this, &DataCheck::Timer1Timer);
}

void DataCheck::open()
{
    // The tournament code goes through sqlText before it is put between quotes.
    const QString code = sqlText(m_state.GameCode);
    TQuery &q = m_dm.Qdatack;
    q.clear();
    // The kind of event at open time decides the statement and the grid; refresh reuses the
    // statement without looking again.
    m_relayShown = m_state.EventKind == chip::RelayEventKind;
    if (m_relayShown) {
        // Only teams with all four legs in relaymember come through the conditions on num.
        q.add(QStringLiteral("select a.zek,a.tcode,a.runtime,b.runtime as 1st,"));
        q.add(QStringLiteral("c.runtime as 2nd,d.runtime as 3rd,e.runtime as 4th"));
        q.add(QStringLiteral("from result a"));
        q.add(QStringLiteral("left join relaymember b on a.zek=b.zek and a.tcode = b.tcode"));
        q.add(QStringLiteral("left join relaymember c on a.zek=c.zek and a.tcode = c.tcode"));
        q.add(QStringLiteral("left join relaymember d on a.zek=d.zek and a.tcode = d.tcode"));
        q.add(QStringLiteral("left join relaymember e on a.zek=e.zek and a.tcode = e.tcode"));
        q.add(QStringLiteral("where b.num = 1 and c.num=2 and d.num=3 and e.num=4"));
        q.add(QStringLiteral("and a.tcode='") + code + QStringLiteral("' order by zek"));
    } else {
        q.add(QStringLiteral("select zek,midtime1,midtime2,midtime3,midtime4,midtime5,runtime"));
        q.add(QStringLiteral("from result where tcode = '") + code + QStringLiteral("' "));
        q.add(QStringLiteral("order by zek"));
    }
    emit resultsGridChosen(m_relayShown);
    // Closing before the background open empties the grid until the new answer arrives.
    q.close(); // no rows of another tournament meanwhile
    q.openInBackground([this](const QString &error) { resultsRead(error); });
}

void DataCheck::refresh()
{
    // Keeps reads from piling up while the server is slow; the next tick tries again.
    if (m_dm.Qdatack.openingInBackground())
        return;
    m_dm.Qdatack.openInBackground([this](const QString &error) { resultsRead(error); });
}

void DataCheck::resultsRead(const QString &error)
{
    if (error.isEmpty()) {
        m_outage = false;
        emit resultsReopened();
    } else if (!std::exchange(m_outage, true)) {
        m_dialogs.error(error);
    }
}

void DataCheck::Timer1Timer()
{
    refresh();
}

void DataCheck::windowShown(bool shown)
{
    m_shown = shown;
    // A detail keeps the grid still until "閉じる".
    if (shown && !m_detailOpen)
        m_timer.start();
    else if (!shown)
        m_timer.stop();
}

QString DataCheck::resultField(int row, const QString &field) const
{
    return m_dm.Qdatack.value(row, m_dm.DSdatack.columnOf(field)).toString();
}

void DataCheck::DBGrid1CellClick(int row)
{
    // Rows out of range are ignored before anything changes.
    if (row < 0 || row >= m_dm.Qdatack.rowCount())
        return;
    m_timer.stop();
    const QString bib = resultField(row, QStringLiteral("zek"));
    openDetail(bib);
    lookUpChips(QStringLiteral("zek = '") + sqlText(bib) + QStringLiteral("'"));
    emit tipShown(m_chip1);
    showPassings(bib);
}

void DataCheck::DBGrid3CellClick(int row, int column)
{
    if (row < 0 || row >= m_dm.Qdatack.rowCount() || column < 0 || column >= m_relay.columnCount())
        return;
    const QString position = QString::number(column);
    emit positionShown(position);
    m_timer.stop();
    const QString teamBib = resultField(row, QStringLiteral("zek"));
    // The leg's runner carries the leg number in place of the team bib's leading "0".
    const QString legBib = position + teamBib.mid(1, 3);
    openDetail(teamBib);
    lookUpChips(QStringLiteral("(zek = '") + sqlText(legBib) + QStringLiteral("')"));
    // The leg's own chip, not one left from an earlier detail.
    emit tipShown(m_chip1);
    showPassings(teamBib);
}

void DataCheck::openDetail(const QString &bib)
{
    // Nor does a refresh already on its way move the grid under the detail.
    m_dm.Qdatack.dropBackgroundAnswer();
    emit bibShown(bib);
    m_detailOpen = true;
    emit detailOpenChanged(true);
}

void DataCheck::lookUpChips(const QString &condition)
{
    // Qtemp is reused by showPassings, so the chips are kept in m_chip1 and m_chip2 before it is
    // cleared.
    TQuery &q = m_dm.Qtemp;
    q.clear();
    q.add(QStringLiteral("select id from tagid_zek where "));
    q.add(condition);
    q.open();
    q.first();
    m_chip1 = q.fieldText(QStringLiteral("id"));
    m_chip2.clear();
    // At most two chips are kept; further rows are ignored.
    if (q.rowCount() >= 2) {
        q.next();
        m_chip2 = q.fieldText(QStringLiteral("id"));
    }
}

void DataCheck::showPassings(const QString &bib)
{
    const QString code = sqlText(m_state.GameCode);
    TQuery &start = m_dm.Qtemp;
    start.clear();
    start.add(QStringLiteral("select startedtime from result where tcode = '") + code + QStringLiteral("'"));
    start.add(QStringLiteral("and zek = '") + sqlText(bib) + QStringLiteral("'"));
    start.open();
    m_startText = start.fieldText(QStringLiteral("startedtime"));

    TQuery &q = m_dm.Qtagdata;
    q.clear();
    q.add(QStringLiteral("select * from tag_data where tcode = '") + code + QStringLiteral("'"));
    // With a second chip, the passings of either chip are listed.
    if (!m_chip2.isEmpty())
        q.add(QStringLiteral("and (id ='") + sqlText(m_chip1) + QStringLiteral("' or id = '") + sqlText(m_chip2)
              + QStringLiteral("')"));
    else
        q.add(QStringLiteral("and id ='") + sqlText(m_chip1) + QStringLiteral("'"));
    q.open();
}

void DataCheck::DBGrid2CellClick(int row)
{
    TQuery &q = m_dm.Qtagdata;
    if (row < 0 || row >= q.rowCount())
        return;
    QString start = m_startText;
    // A start stored with milliseconds is brought to ten-thousandths.
    if (const qsizetype point = start.indexOf(QLatin1Char('.')); point >= 0 && start.size() - point - 1 == 3)
        start += QLatin1Char('0');
    bool ok = false;
    // An rt that is no number counts as 0.
    const int rt = q.value(row, m_dm.DStagdata.columnOf(QStringLiteral("rt"))).toString().trimmed().toInt(&ok);
    const QString passing = TimeText(ok ? rt : 0);
    emit tipShown(passing);
    // Elapsed uses the padded start, while Edit5 shows the start as stored.
    emit elapsedShown(ElapsedText(TimeTextValue(passing) - TimeTextValue(start)));
    emit startAndPassingShown(m_startText + QLatin1Char('/') + passing);
}

void DataCheck::CuteButton2Click()
{
    // The timer restarts only when the window is still shown.
    m_detailOpen = false;
    emit detailOpenChanged(false);
    if (m_shown)
        m_timer.start();
}
