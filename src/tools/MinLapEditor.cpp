/*
 * When Enter is pressed in MkElptime, the class's code is looked up and the time is stored in the
 * station state. The memo lines are cleared, MINLAP is written to cs_master for that ccode, and
 * the reloaded lines are emitted.
 */
#include "tools/MinLapEditor.h"

#include "database/ClassCode.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "database/TournamentInfo.h"
#include "core/StationState.h"

MinLapEditor::MinLapEditor(TDM1 &dm, StationState &state, QObject *parent)
    : QObject(parent), m_dm(dm), m_state(state)
{
}

void MinLapEditor::MkElptimeKeyDown(int key, const QString &className, const QString &timeText)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    const int code = ClassCodeOf(m_dm, className);
    m_state.setMinLap(code, timeText);
    // Clearing comes first, so the memo is empty while the statement runs.
    emit minLapLinesChanged({});

    TQuery &q = m_dm.Qedit;
    q.clear();
    q.add(QStringLiteral("update cs_master set MINLAP = '") + sqlText(timeText) + QStringLiteral("'"));
    q.add(QStringLiteral("where ccode = '") + QString::number(code) + QStringLiteral("'"));
    q.execute();

    emit minLapLinesChanged(loadMinLaps(m_dm, m_state));
}
