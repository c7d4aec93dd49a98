#include "output/FinSender.h"

#include "core/StationState.h"
#include "core/TimeValues.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "output/TimerLineOutbox.h"
#include "output/TimerLines.h"

namespace {

// A time text that TimeTextValue cannot convert (a fraction that is not a
// number, a value beyond 32 bits) counts 0, like every other text it does not
// recognise: a start written by another program must not end the hand-sent
// finish half-way, after its FIN line has already left.
qint64 valueOrZero(const QString &text)
{
    try {
        return TimeTextValue(text);
    } catch (const ConversionError &) {
        return 0;
    }
}

// A time text cut after its third decimal; one without a point keeps its
// first three characters.
QString cutAfterThirdDecimal(const QString &text)
{
    const qsizetype point = text.indexOf(u'.');
    return text.left(point < 0 ? 3 : point + 4);
}

} // namespace

FinSender::FinSender(TimerLineOutbox &lines, TDM1 &dm, StationState &state)
    : m_lines(lines)
    , m_dm(dm)
    , m_state(state)
{
}

void FinSender::CuteButton9Click(const QString &eTCodeText)
{
    m_dm.Qtag_rec.clear();
    m_dm.Qtag_rec.add(QStringLiteral("select * from tag_rec where tcode = '") + sqlText(eTCodeText)
                      + u'\'');
    m_dm.Qtag_rec.add(QStringLiteral("order by time desc"));
    m_dm.Qtag_rec.open();
}

void FinSender::send(const QString &line)
{
    m_lines.enqueueByHand(line, LineOrigin::Fin);
}

void FinSender::FIN1Click(const QString &zek, const QString &term, const QString &time)
{
    send(FinLine(zek, term, time));

    TQuery &q = m_dm.Qtemp2;
    q.clear();
    q.add(QStringLiteral("select startedtime from result where tcode = '") + sqlText(m_state.GameCode)
          + u'\'');
    q.add(QStringLiteral("and zek = '") + sqlText(zek) + u'\'');
    q.open();
    if (q.rowCount() == 0)
        return;
    const QString start = q.fieldText(QStringLiteral("startedtime"));

    const qint64 run = valueOrZero(cutAfterThirdDecimal(time)) - valueOrZero(cutAfterThirdDecimal(start));
    send(FinRunTimeLine(zek, run));
}
