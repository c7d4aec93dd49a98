#include "tools/TipRegistration.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "core/StationView.h"

TipRegistration::TipRegistration(TDM1 &dm, RegistrationView &view) : m_dm(dm), m_view(view) {}

void TipRegistration::reopenList()
{
    m_dm.Qtipno.openInBackground();
}

void TipRegistration::CkBtipClick()
{
    reopenList();
}

void TipRegistration::N1Click(const QString &id, const QString &zek)
{
    TQuery &q = m_dm.Qtemp;
    q.clear();
    q.add(QStringLiteral("delete from tagid_zek where id = '") + sqlText(id) + QStringLiteral("' and zek = '")
          + sqlText(zek) + QStringLiteral("'"));
    q.execute();

    // The counters come from the list as it is now.
    m_dm.Qtipno.open();
    m_dm.Qtipno.first();
    // The top row is the newest registration of the highest bib.
    const int next = m_dm.Qtipno.fieldInt(QStringLiteral("tagname")) + 1;
    m_view.setNextBib(next);
    m_view.setNextRegistrationNumber(next);
}

void TipRegistration::CuteButton4Click()
{
    TQuery &q = m_dm.Qedit;
    q.clear();
    q.add(QStringLiteral("delete from tagid_zek"));
    q.execute();
    reopenList();
}
