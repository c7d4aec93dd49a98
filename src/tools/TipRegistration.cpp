/*
 * Keeps the chip registration list and its two counters in step with the tagid_zek table. Counters
 * are read once at start and reset after a single delete. The list is reread in the background
 * after a mode switch or a full wipe. The full wipe asks the operator only while the reader is
 * open.
 */
#include "tools/TipRegistration.h"

#include "core/DialogService.h"
#include "core/StationView.h"
#include "core/uLog.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

TipRegistration::TipRegistration(TDM1 &dm, RegistrationView &view, DialogService &dialogs, TLog &log,
                                 std::function<bool()> readerOpen)
    : m_dm(dm)
    , m_view(view)
    , m_dialogs(dialogs)
    , m_log(log)
    , m_readerOpen(std::move(readerOpen))
{ }

void TipRegistration::startCounters()
{
    TQuery &q = m_dm.Qtemp;
    q.clear();
    // The subquery takes the zek of the row with the highest zek, with ties broken by num.
    // max(num) is read separately, so the two values can come from different rows.
    q.add(QStringLiteral("select (select zek from tagid_zek order by zek desc,num desc limit 1) as zek,"));
    q.add(QStringLiteral("max(num) as num from tagid_zek"));
    q.open();
    // max with 1 keeps the first bib at 1 or more.
    m_view.setNextBib(std::max(1, q.fieldInt(QStringLiteral("zek"))));
    m_view.setNextRegistrationNumber(q.fieldInt(QStringLiteral("num")) + 1);
}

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
    // Both counters take the same value from the top row's tagname.
    m_view.setNextRegistrationNumber(next);
}

void TipRegistration::CuteButton4Click()
{
    // Mid-race every runner's chip would become unknown at once: asked first.
    if (m_readerOpen()) {
        // Without the reader open, every chip is deleted without asking.
        const QString question = QStringLiteral("すべてのチップ登録を削除しますか？");
        const bool yes =
            m_dialogs.confirm(QStringLiteral("確認してください。"), question, DialogService::Preset::No);
        try {
            // The log line holds the time, the question and the answer given.
            m_log.WriteEntry(
                QStringLiteral("-- %1 初期化: %2 → %3")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         question, yes ? QStringLiteral("はい") : QStringLiteral("いいえ")));
        } catch (const LogWriteError &) {
            // The log reports its own failure; the answer stands.
        }
        // A "No" stops here. The answer was already logged, even if logging failed.
        if (!yes)
            return;
    }
    TQuery &q = m_dm.Qedit;
    q.clear();
    q.add(QStringLiteral("delete from tagid_zek"));
    q.execute();
    reopenList();
}
