/*
 * Loads the running tournament into the station state in two queries: first the code from row 1 of
 * execinfo, then, only if a code was found, that tournament's name, event kind and
 * intermediate-point count from tiki.
 */
#include "station/RunningTournament.h"

#include "database/SqlQuote.h"
#include "database/TQuery.h"
#include "core/StationState.h"

void ReadRunningTournament(TQuery &qList, StationState &state)
{
    // Cleared first so that a missing execinfo row leaves it empty and falls through to the
    // no-tournament code.
    state.GameCode.clear();
    qList.clear();
    qList.add(QStringLiteral("select tcode from execinfo  where num=1"));
    qList.open();
    if (qList.rowCount() > 0) {
        qList.first();
        state.GameCode = qList.fieldText(QStringLiteral("TCODE"));
    }

    if (state.GameCode.isEmpty()) {
        state.GameCode = QString::fromLatin1(chip::NoTournament);
        return;
    }
    qList.clear();
    qList.add(QStringLiteral("select TIKIMEI,SYUMOKU,MIDNUM from tiki where tcode='")
              + sqlText(state.GameCode) + QLatin1Char('\''));
    qList.open();
    if (qList.rowCount() > 0) {
        qList.first();
        state.GameName = qList.fieldText(QStringLiteral("TIKIMEI"));
        state.EventKind = qList.fieldInt(QStringLiteral("SYUMOKU"));
        state.MidCount = qList.fieldInt(QStringLiteral("MIDNUM"));
    }
}
