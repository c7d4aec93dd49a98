/*
 * Looks the name up on the shared work query Qwork1, clearing it first and closing it afterwards;
 * the first row's CCODE is returned.
 */
#include "database/ClassCode.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"

int ClassCodeOf(TDM1 &dm, const QString &name)
{
    TQuery &q = dm.Qwork1;
    q.clear();
    q.add(QStringLiteral("SELECT CCODE FROM CS_MASTER WHERE CNAME='") + sqlText(name)
          + QStringLiteral("'"));
    q.open();
    const int code = q.rowCount() > 0 ? q.fieldInt(QStringLiteral("CCODE")) : 0;
    q.close();
    return code;
}
