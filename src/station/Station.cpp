#include "station/Station.h"

#include "database/TDM1.h"
#include "station/TForm5.h"
#include "tools/Udatacheck.h"

Station::Station(DialogService &dialogs, const QString &settingsPath)
    : m_form(std::make_unique<TForm5>(dialogs, settingsPath)),
      m_datacheck(std::make_unique<TFdatacheck>()),
      m_dm(std::make_unique<TDM1>())
{
    m_form->attach(*m_dm, *m_datacheck);
}

Station::~Station()
{
    // The windows go first: their handlers use the data module to the end.
    m_form.reset();
    m_datacheck.reset();
    m_dm.reset();
}
