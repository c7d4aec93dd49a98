#include "output/OutputSettings.h"

#include "core/DialogService.h"
#include "core/SerialPortList.h"
#include "core/StationState.h"
#include "output/CommX/CommX.h"
#include "output/TimerLineOutbox.h"

#include <array>

namespace {

const QString msgTwoPortsNeeded = QStringLiteral("この機能には、ポートが２つ以上必要です。");
const QString msgSameAsTagPort = QStringLiteral("TAGポートと同じポートは選択できません。");
const QString msgChoosePort = QStringLiteral("使用するポートを選択してください。");
const QString msgNotAPort = QStringLiteral("有効なポートではありません。");
const QString msgChooseMethod = QStringLiteral("処理方法（計測モード）を選択してください。");

// Label1 by ProcessMode.
const std::array<QString, 4> methodCaptions{
    QStringLiteral("Tmr Port   ＦＩＮ のみ"),
    QStringLiteral("Tmr Port   ＦＩＮ＆ＳＴ 以外"),
    QStringLiteral("Tmr Port   ＳＴ以外総て処理"),
    QStringLiteral("Tmr Port   ＳＴを処理"),
};

} // namespace

OutputSettings::OutputSettings(TCommX &CommX1, TimerLineOutbox &lines, StationState &state,
                               DialogService &dialogs, ReaderOpen readerOpen)
    : m_commX1(CommX1)
    , m_lines(lines)
    , m_state(state)
    , m_dialogs(dialogs)
    , m_readerOpen(std::move(readerOpen))
{
}

OutputSettings::PortOutcome OutputSettings::bTMRPortClick(int tagPortItemCount, int tagPortIndex,
                                                          int tmrPortIndex, const QString &tmrPortText)
{
    // A change under way waits in the port's close with the window running; a
    // second one would find the port still open.
    if (m_commX1.closing())
        return {};
    if (tagPortItemCount < 2)
        return {msgTwoPortsNeeded};
    if (tagPortIndex >= 0) {
        if (tmrPortIndex == tagPortIndex)
            return {msgSameAsTagPort};
        if (tmrPortIndex < 0)
            return {msgChoosePort};
    }
    const int n = PortNumberOf(tmrPortText);
    if (n < 1 || n > 99)
        return {msgNotAPort};

    m_state.TmrPortNo = n;
    // On an open port this reopens it on n; a failure of that is the caller's.
    m_commX1.setPortNo(n);
    m_commX1.setBitRate(m_state.TmrBitRate);
    m_commX1.setCharSize(8);
    m_commX1.setParityBit(cpbNone);
    m_commX1.setStopBit(csb1);
    try {
        m_commX1.Open();
    } catch (const ECommError &) {
        // The empty item in the box is the operator's sign of the failure. When the
        // port was open already it stays open on n all the same.
        return {QString(), true};
    }
    return {};
}

OutputSettings::PortOutcome OutputSettings::cbTMRPortChange(int newIndex, int tagPortItemCount,
                                                            int tagPortIndex, const QString &tmrPortText)
{
    if (m_commX1.closing())
        return {};
    m_state.TmrPort = KeptPortOf(tmrPortText);
    m_commX1.Close();
    return bTMRPortClick(tagPortItemCount, tagPortIndex, newIndex, tmrPortText);
}

void OutputSettings::CuteButton1Click()
{
    m_lines.enqueueByHand(QStringLiteral("Sending test data\r"), LineOrigin::Test);
}

std::optional<QString> OutputSettings::CuteButton2Click(int rgLastIndex)
{
    if (rgLastIndex != m_state.ProcessMode && refusedWhileReaderOpen(m_readerOpen, m_dialogs))
        return std::nullopt;
    m_state.ProcessMode = rgLastIndex;
    if (rgLastIndex < 0 || rgLastIndex >= int(methodCaptions.size())) {
        // Until a method is confirmed no passing is recorded.
        m_dialogs.information(msgChooseMethod);
        return std::nullopt;
    }
    return methodCaptions[rgLastIndex];
}
