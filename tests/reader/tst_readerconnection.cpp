// The reader connection against the real reader library and lapix-reader-emulator
// over pseudo-terminals linked into this test's own COM port map.

#include "EmulatorProcess.h"
#include "ReaderRig.h"
#include "RecordingDialogService.h"
#include "SilentLine.h"

#include "lapix/comportmap.h"
#include "output/CommX/CommX.h"
#include "reader/ReaderConnection.h"
#include "reader/TagReader.h"
#include "core/StationState.h"
#include "core/SerialPortList.h"
#include "core/StationView.h"
#include "window/TRadioGroup.h"
#include "window/bind/ReaderFrameBinder.h"

#include <ktcomm/ktcomm_stats.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include <termios.h>

namespace {

// True when ktcGetLinkStats returns nonzero for the port. The tests use it to tell whether the
// reader library still holds that port.
bool portOpen(int port)
{
    KtcLinkStats stats{};
    return ktcGetLinkStats(port, &stats) != 0;
}

// The reader time shown by a clock text "sec:h:m:s.ms", -1 when it is not one.
qint64 shownMs(const QString &text)
{
    // Static, so the pattern is built once. The text after the dot is added as plain milliseconds:
    // "sec:9:5:3.42" gives 9·3600000 + 5·60000 + 3·1000 + 42 = 32703042.
    static const QRegularExpression form(QStringLiteral("^sec:(\\d+):(\\d+):(\\d+)\\.(\\d+)$"));
    const auto m = form.match(text);
    // Any other message gives -1, so a check of ">= 0" means a reader clock was shown.
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toLongLong() * 3600000 + m.captured(2).toLongLong() * 60000
           + m.captured(3).toLongLong() * 1000 + m.captured(4).toLongLong();
}

// The clock the rigs see as "now". FixedMs is its time of day: 9:05:03.042 gives 32703042 ms.
const QDateTime FixedNow(QDate(2026, 12, 13), QTime(9, 5, 3, 42));
constexpr quint32 FixedMs = 32703042;
// Served by the emulator that initTestCase starts once for the whole run.
constexpr int ReaderPort = 7;   // a reader answers here for the whole run
constexpr int SilentPort = 12;  // nobody answers here

} // namespace

class TestReaderConnection final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void clockText_data();
    void clockText();
    void portNumberOf_data();
    void portNumberOf();

    void openRefused_data();
    void openRefused();
    void portListIsTheMapInNaturalOrder();
    void openWithoutReaderReleasesThePort();
    void openOnMissingDevice();
    void tagType_data();
    void tagType();
    void tagTypeSetsLineRate_data();
    void tagTypeSetsLineRate();
    void openStartsPolling();
    void closeStopsReportsAndRequestsRelease();
    void setClockWhileOpen();
    void setClockWhileClosedSetsNothing();
    void clockReadWhenReaderGone_data();
    void clockReadWhenReaderGone();
    void pcClockFromLocalTime();
    void oneDeviceOneSide();

    void readerFrameBinding();

private:
    // Created in initTestCase. Its destructor stops the emulator when the test object goes.
    std::unique_ptr<EmulatorProcess> m_reader;
};

void TestReaderConnection::initTestCase()
{
    // The reader clock runs a thousand times slower than real time, so a clock
    // that was set reads back as set, give or take a millisecond per second.
    m_reader = std::make_unique<EmulatorProcess>();
    // If the emulator never reports ready, its output so far is printed.
    QVERIFY2(m_reader->start(ReaderPort, {QStringLiteral("--no-pacing"), QStringLiteral("--speed"),
                                          QStringLiteral("0.001")}),
             qPrintable(m_reader->output()));
}

void TestReaderConnection::cleanup()
{
    // After every test function, each library port COM1 to COM99 is destroyed, so a port left open
    // by a failing test cannot refuse the next open.
    for (int port = 1; port <= 99; ++port)
        TagReader::destroy(port);
}

void TestReaderConnection::clockText_data()
{
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("text");
    // Fields carry no zero padding, and the milliseconds print as a plain number: "3.42" means 3 s
    // 42 ms.
    QTest::newRow("morning") << 32703042u << "sec:9:5:3.42";
    QTest::newRow("midnight") << 0u << "sec:0:0:0.0";
    QTest::newRow("last ms of the day") << 86399999u << "sec:23:59:59.999";
    // Hours do not wrap at 24: 4294967295 ms is 1193 h, 2 min, 47.295 s.
    QTest::newRow("beyond a day, unsigned") << 4294967295u << "sec:1193:2:47.295";
}

void TestReaderConnection::clockText()
{
    QFETCH(quint32, ms);
    QFETCH(QString, text);
    QCOMPARE(ReaderConnection::clockText(ms), text);
}

void TestReaderConnection::portNumberOf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("COM3") << "COM3" << 3;
    // Only character positions count: digits must follow the third character, and five characters
    // at most are accepted. So "COM07" gives 7, "ABC5" gives 5, and "COM100" gives -1.
    QTest::newRow("COM12") << "COM12" << 12;
    QTest::newRow("COM99") << "COM99" << 99;
    // COM0 parses as 0, but openRefused shows that an open refuses it as a port.
    QTest::newRow("COM0") << "COM0" << 0;
    QTest::newRow("COM07") << "COM07" << 7;
    QTest::newRow("COM100, six characters") << "COM100" << -1;
    QTest::newRow("empty item") << "" << -1;
    QTest::newRow("letter") << "COMX" << -1;
    QTest::newRow("digit and letter") << "COM1X" << -1;
    QTest::newRow("blank") << "COM 1" << -1;
    QTest::newRow("sign") << "COM-1" << -1;
    QTest::newRow("only positions count") << "ABC5" << 5;
}

void TestReaderConnection::portNumberOf()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QCOMPARE(PortNumberOf(name), number);
}

void TestReaderConnection::openRefused_data()
{
    QTest::addColumn<QString>("gameCode");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("tagPortNo");

    // Holds an empty item, a valid port and a six-character name.
    const QStringList ports{QString(), QStringLiteral("COM7"), QStringLiteral("COM100")};
    // A game code of zeros is refused even with a valid port chosen, and TagPortNo keeps its
    // preset 42. In every other row it becomes -1, so the game code is checked before the port is
    // parsed.
    QTest::newRow("no tournament, reader on the chosen port")
        << "000000000" << ports << 1 << "大会が実行中ではありません。" << 42;
    QTest::newRow("no items") << "202612130" << QStringList() << -1 << "接続できポートがありません。" << -1;
    QTest::newRow("no selection") << "202612130" << ports << -1 << "ポートを選択してください。" << -1;
    QTest::newRow("empty item") << "202612130" << ports << 0 << "有効なポートではありません。" << -1;
    QTest::newRow("COM100") << "202612130" << ports << 2 << "有効なポートではありません。" << -1;
    QTest::newRow("COM0") << "202612130" << QStringList{QString(), QStringLiteral("COM0")} << 1
                          << "有効なポートではありません。" << -1;
}

void TestReaderConnection::openRefused()
{
    QFETCH(QString, gameCode);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QString, message);
    QFETCH(int, tagPortNo);

    ReaderRig rig([] { return FixedNow; });
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = gameCode;
    // Preset so the test can tell whether the click wrote TagPortNo.
    state.TagPortNo = 42;

    reader.bOpenClick(items, selected, 0);

    QCOMPARE(view.shown, QStringList{message});
    QVERIFY(view.messageVisible);
    QCOMPARE(state.TagPortNo, tagPortNo);
    QCOMPARE(state.ReaderPort, 0);
    // Every refusal leaves the buttons and the timer alone, and the shared reader's port stays
    // closed.
    QCOMPARE(view.buttonChanges, 0);
    QVERIFY(!timer1.isActive());
    QVERIFY(!portOpen(ReaderPort));
}

void TestReaderConnection::portListIsTheMapInNaturalOrder()
{
    // Together with the shared emulator on COM7, the map holds 3, 7 and 12. String order would put
    // "COM12" before "COM3"; the expected list keeps numeric order.
    SilentLine silent(SilentPort);
    SilentLine third(3);
    QVERIFY(silent.ok() && third.ok());
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    const KeptPort tag{QStringLiteral("COM7"), QString()};
    const KeptPort tmr{QStringLiteral("COM3"), QString()};
    state.TagPort = tag;
    state.TmrPort = tmr;

    const QStringList expected{QString(), QStringLiteral("COM3"), QStringLiteral("COM7"),
                               QStringLiteral("COM12")};
    // Refreshing the list returns the same items as SerialPortList() and leaves the kept tag and
    // timer ports unchanged.
    QCOMPARE(reader.Button3Click(), expected);
    QCOMPARE(SerialPortList(), expected);
    QVERIFY(state.TagPort == tag);
    QVERIFY(state.TmrPort == tmr);
}

void TestReaderConnection::openWithoutReaderReleasesThePort()
{
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    const QStringList items{QString(), QStringLiteral("COM12")};
    {
        SilentLine silent(SilentPort);
        QVERIFY(silent.ok());
        for (int attempt = 0; attempt < 2; ++attempt) {
            view.shown.clear();
            reader.bOpenClick(items, 1, 0);
            // The same answer the second time: the first attempt released the port.
            QCOMPARE(view.shown, QStringList{QStringLiteral("ＴＡＧ装置未確認")});
            QVERIFY(!portOpen(SilentPort));
            // Both numbers are written even though no reader answered.
            QCOMPARE(state.TagPortNo, SilentPort);
            QCOMPARE(state.ReaderPort, SilentPort);
            QVERIFY(!timer1.isActive());
            QCOMPARE(view.buttonChanges, 0);
        }
    }
    // A reader switched on at that port afterwards opens at once.
    EmulatorProcess late;
    // The silent line ended with its block, so the emulator can take COM12.
    QVERIFY(late.start(SilentPort, {QStringLiteral("--no-pacing")}));
    reader.bOpenClick(items, 1, 0);
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
    QVERIFY(timer1.isActive());
    QVERIFY(portOpen(SilentPort));
}

void TestReaderConnection::openOnMissingDevice()
{
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");

    // No device is linked as COM33: the open fails, yet TagPortNo still records 33.
    reader.bOpenClick({QString(), QStringLiteral("COM33")}, 1, 0);

    QCOMPARE(view.shown, QStringList{QStringLiteral("ポートをオープンできません。")});
    QCOMPARE(state.TagPortNo, 33);
    QVERIFY(!portOpen(33));
    QVERIFY(!timer1.isActive());
}

void TestReaderConnection::tagType_data()
{
    QTest::addColumn<QString>("readerMode");
    QTest::addColumn<int>("rgSel");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("tagMode");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("hostExpects");

    // ReaderTagMode and ReaderBitRate follow the chosen radio item whether or not the reader
    // answers: 0 gives 9600, 1 gives 19200. The port opens only when the reader's own width
    // matches the choice.
    QTest::newRow("16bit reader, 16bit chosen") << "16" << 0 << true << 0 << 9600 << "16-bit";
    QTest::newRow("24bit reader, 24bit chosen") << "24" << 1 << true << 1 << 19200 << "24-bit";
    QTest::newRow("16bit reader, 24bit chosen") << "16" << 1 << false << 1 << 19200 << "24-bit";
    QTest::newRow("24bit reader, 16bit chosen") << "24" << 0 << false << 0 << 9600 << "16-bit";
}

void TestReaderConnection::tagType()
{
    QFETCH(QString, readerMode);
    QFETCH(int, rgSel);
    QFETCH(bool, opens);
    QFETCH(int, tagMode);
    QFETCH(int, bitRate);
    QFETCH(QString, hostExpects);

    constexpr int port = 20;
    // A separate emulator per row, because the shared one on COM7 runs with its default tag mode.
    EmulatorProcess emulator;
    QVERIFY(emulator.start(port, {QStringLiteral("--no-pacing"), QStringLiteral("--tag-mode"), readerMode}));
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");

    reader.bOpenClick({QString(), QStringLiteral("COM20")}, 1, rgSel);

    QCOMPARE(state.ReaderTagMode, tagMode);
    QCOMPARE(state.ReaderBitRate, bitRate);
    // The library asked the reader for tags of the chosen width...
    QVERIFY2(emulator.saw(QStringLiteral("identify: host expects %1 tags").arg(hostExpects)),
             qPrintable(emulator.output()));
    QCOMPARE(timer1.isActive(), opens);
    QCOMPARE(portOpen(port), opens);
    if (!opens)
        QCOMPARE(view.message, QStringLiteral("ＴＡＧ装置未確認"));
}

void TestReaderConnection::tagTypeSetsLineRate_data()
{
    QTest::addColumn<int>("rgSel");
    QTest::addColumn<int>("speed");
    QTest::newRow("16bit") << 0 << int(B9600);
    QTest::newRow("24bit") << 1 << int(B19200);
}

// ...and drove the line at the chosen rate (seen on a line where nobody answers,
// which the library leaves as it set it).
void TestReaderConnection::tagTypeSetsLineRate()
{
    QFETCH(int, rgSel);
    QFETCH(int, speed);
    SilentLine silent(SilentPort);
    QVERIFY(silent.ok());
    // Starting at 4800 means a later 9600 or 19200 can only come from the open attempt.
    silent.setSpeed(B4800);
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");

    reader.bOpenClick({QString(), QStringLiteral("COM12")}, 1, rgSel);

    QCOMPARE(view.message, QStringLiteral("ＴＡＧ装置未確認"));
    QCOMPARE(int(silent.speed()), speed);
}

void TestReaderConnection::openStartsPolling()
{
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    const qsizetype mark = m_reader->mark();

    // Index 2 is COM7, where the shared reader answers.
    reader.bOpenClick({QString(), QStringLiteral("COM3"), QStringLiteral("COM7")}, 2, 0);

    QCOMPARE(view.shown.size(), 1);
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
    QVERIFY(view.messageVisible);
    QCOMPARE(view.buttons, std::make_pair(false, true));
    QCOMPARE(state.TagPortNo, ReaderPort);
    QCOMPARE(state.ReaderPort, ReaderPort);
    QVERIFY(timer1.isActive());
    QVERIFY(m_reader->saw(QStringLiteral("polling on"), mark));
    QVERIFY(!state.CloseRequested);
}

void TestReaderConnection::closeStopsReportsAndRequestsRelease()
{
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    reader.bOpenClick({QString(), QStringLiteral("COM7")}, 1, 0);
    QVERIFY(timer1.isActive());
    const qsizetype mark = m_reader->mark();

    reader.bCloseClick();

    // Closing only raises CloseRequested and turns polling off; the release itself is left to the
    // polling loop.
    QVERIFY(state.CloseRequested);
    QVERIFY(m_reader->saw(QStringLiteral("polling off"), mark));
    // The polling loop releases the reader; until then everything stays as open.
    QVERIFY(portOpen(ReaderPort));
    QVERIFY(timer1.isActive());
    QCOMPARE(view.buttons, std::make_pair(false, true));
}

void TestReaderConnection::setClockWhileOpen()
{
    ReaderRig rig([] { return FixedNow; });
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    reader.bOpenClick({QString(), QStringLiteral("COM7")}, 1, 0);
    QVERIFY(timer1.isActive());
    // Both buttons set beforehand, so the check after Button1Click shows that it changed them.
    view.buttons = {true, true};
    const qsizetype mark = m_reader->mark();

    reader.Button1Click();

    // 2026-12-13 is day 20800 since 1970-01-01.
    QVERIFY2(m_reader->saw(QStringLiteral("clock set: day 20800 09:05:03.042"), mark),
             qPrintable(m_reader->output()));
    const qint64 afterSet = shownMs(view.message);
    // The shown clock lies within a second of FixedMs, because the slowed reader clock gains under
    // a millisecond per real second.
    QVERIFY2(afterSet >= FixedMs && afterSet < FixedMs + 1000, qPrintable(view.message));
    QCOMPARE(view.buttons, std::make_pair(false, true));

    view.message.clear();
    reader.CuteButton8Click();
    const qint64 readBack = shownMs(view.message);
    // The read-back time is never earlier than the time shown right after the set, since the clock
    // only moves forward.
    QVERIFY2(readBack >= afterSet && readBack < FixedMs + 1000, qPrintable(view.message));
}

void TestReaderConnection::setClockWhileClosedSetsNothing()
{
    ReaderRig rig([] { return FixedNow; });
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    // ReaderPort names the port, but the library has nothing open there yet.
    state.ReaderPort = ReaderPort;

    // Nothing open at all: no clock is set and the failed read shows nothing.
    reader.Button1Click();
    QVERIFY(view.shown.isEmpty());
    QCOMPARE(view.buttonChanges, 0);

    // The port open but not polling: the clock is read and shown, never set.
    QVERIFY(TagReader::create(ReaderPort, 0, 9600));
    const qsizetype mark = m_reader->mark();
    reader.Button1Click();
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
    QCOMPARE(view.buttons, std::make_pair(false, true));
    // The reader answers in order: a clock set would have come before this query.
    QVERIFY(m_reader->saw(QStringLiteral("clock query"), mark));
    // -1 means no "clock set" appears in the output from the mark on.
    QCOMPARE(m_reader->output().indexOf(QLatin1String("clock set"), mark), -1);
}

void TestReaderConnection::clockReadWhenReaderGone_data()
{
    QTest::addColumn<bool>("cuteButton8");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("released");
    // CuteButton8 shows the read error and releases the port. Button2 shows nothing and keeps the
    // port open.
    QTest::newRow("現在時") << true << QStringList{QStringLiteral("情報取得エラー")} << true;
    QTest::newRow("▼") << false << QStringList() << false;
}

void TestReaderConnection::clockReadWhenReaderGone()
{
    QFETCH(bool, cuteButton8);
    QFETCH(QStringList, shown);
    QFETCH(bool, released);

    constexpr int port = 21;
    EmulatorProcess emulator;
    QVERIFY(emulator.start(port, {QStringLiteral("--no-pacing")}));
    ReaderRig rig;
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    reader.bOpenClick({QString(), QStringLiteral("COM21")}, 1, 0);
    QVERIFY(timer1.isActive());
    // The emulator is stopped after the open succeeded, so the next clock read gets no answer.
    emulator.stop();
    view.shown.clear();
    // A snapshot, so the test can check that neither click changed the buttons.
    const int buttonChanges = view.buttonChanges;

    if (cuteButton8)
        reader.CuteButton8Click();
    else
        reader.Button2Click();

    QCOMPARE(view.shown, shown);
    QCOMPARE(portOpen(port), !released);
    QCOMPARE(view.buttonChanges, buttonChanges);
    // In both rows polling stays on and no close is requested.
    QVERIFY(timer1.isActive());
    QVERIFY(!state.CloseRequested);
}

void TestReaderConnection::pcClockFromLocalTime()
{
    ReaderRig rig([] { return FixedNow; });
    auto &[state, view, timer1, reader] = rig;
    // The PC clock text is the fixed time in the system locale's long time format. The next line
    // accepts an hour with or without a leading zero, since locales differ.
    QCOMPARE(reader.Timer2Timer(), QLocale::system().toString(QTime(9, 5, 3, 42), ReaderConnection::longTimeFormat()));
    QVERIFY(reader.Timer2Timer().startsWith(QStringLiteral("9:05:03")) || reader.Timer2Timer().startsWith(QStringLiteral("09:05:03")));
    // 't' in a QTime format stands for the time zone, so the text never carries one.
    QVERIFY(!ReaderConnection::longTimeFormat().contains(QLatin1Char('t')));
}

// One device is held by one side only, for every user (root too): the reader
// library takes the same lock as TCommX.
void TestReaderConnection::oneDeviceOneSide()
{
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    FrameView view;
    QTimer timer1;
    ReaderConnection reader(state, view, timer1);
    const QStringList ports{QString(), QStringLiteral("COM%1").arg(ReaderPort)};
    {
        // The output side holds COM7 first, so the reader's open is refused. When the block ends
        // the output is destroyed, and the reader then opens.
        TCommX output;
        output.setPortNo(ReaderPort);
        output.setBitRate(9600);
        output.Open();
        reader.bOpenClick(ports, 1, 0);
        QCOMPARE(view.message, QStringLiteral("ポートをオープンできません。"));
        QVERIFY(!portOpen(ReaderPort));
        QVERIFY(!timer1.isActive());
    }

    reader.bOpenClick(ports, 1, 0);
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
    QVERIFY(timer1.isActive());
    TCommX output;
    output.setPortNo(ReaderPort);
    output.setBitRate(9600);
    // With the reader holding the line, Open throws ECommError and leaves no handle.
    QVERIFY_THROWS_EXCEPTION(ECommError, output.Open());
    QCOMPARE(output.Handle(), -1);
    // The reader still answers on its line.
    reader.CuteButton8Click();
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
}

// The frame's controls wired by the binder, on real widgets.
void TestReaderConnection::readerFrameBinding()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *tagPort = new QComboBox;
    // The binder receives only the window, so each control carries an object name of its own.
    tagPort->setObjectName(QStringLiteral("cbTagPort"));
    auto *tmrPort = new QComboBox;
    tmrPort->setObjectName(QStringLiteral("cbTMRPort"));
    auto *rgSel = new TRadioGroup(QStringLiteral("Tag Type"), {QStringLiteral("16bit"), QStringLiteral("24bit")}, 2);
    rgSel->setObjectName(QStringLiteral("rgSel"));
    // Starts on "24bit" without emitting a change, which the first open below relies on.
    rgSel->setItemIndexSilently(1);
    auto *clockLabel = new QLabel;
    clockLabel->setObjectName(QStringLiteral("lTime"));
    // A child of the window but not a widget, so it stays out of the layout.
    auto *timer2 = new QTimer(&window);
    timer2->setObjectName(QStringLiteral("Timer2"));
    for (QWidget *w : QWidgetList{tagPort, tmrPort, rgSel, clockLabel})
        layout->addWidget(w);
    QHash<QString, QPushButton *> buttons;
    for (const char *name : {"bOpen", "bClose", "Button1", "CuteButton8", "Button2", "Button3"}) {
        auto *b = new QPushButton(QString::fromLatin1(name));
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        buttons.insert(QString::fromLatin1(name), b);
    }
    // Old items with selections, so the refresh can be seen to replace the items and clear the
    // selections. COM1 has no device in the map and drops out.
    const QStringList oldPorts{QString(), QStringLiteral("COM1"), QStringLiteral("COM7")};
    tagPort->addItems(oldPorts);
    tmrPort->addItems(oldPorts);
    tagPort->setCurrentIndex(2);
    tmrPort->setCurrentIndex(1);

    ReaderRig rig([] { return FixedNow; });
    auto &[state, view, timer1, reader] = rig;
    state.GameCode = QStringLiteral("202612130");
    const KeptPort tag{QStringLiteral("COM7"), QString()};
    const KeptPort tmr{QStringLiteral("COM1"), QString()};
    state.TagPort = tag;
    state.TmrPort = tmr;
    RecordingDialogService dialogs;
    bindReaderFrame(window, reader, dialogs);

    // ﾎﾟｰﾄ更新: the map's ports in both boxes, neither with a selection.
    buttons[QStringLiteral("Button3")]->click();
    const auto itemsOf = [](const QComboBox *box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    };
    const QStringList ports{QString(), QStringLiteral("COM7")};
    // Only the shared emulator on COM7 remains in the map; the silent lines from earlier tests are
    // gone.
    QCOMPARE(SerialPortList(), ports);
    QCOMPARE(itemsOf(tagPort), ports);
    QCOMPARE(itemsOf(tmrPort), ports);
    QCOMPARE(tagPort->currentIndex(), -1);
    QCOMPARE(tmrPort->currentIndex(), -1);
    QVERIFY(state.TagPort == tag);
    QVERIFY(state.TmrPort == tmr);

    buttons[QStringLiteral("bOpen")]->click();
    QCOMPARE(view.message, QStringLiteral("ポートを選択してください。"));

    // COM7 chosen with "24bit": the 16-bit reader there does not answer as one.
    tagPort->setCurrentIndex(1);
    buttons[QStringLiteral("bOpen")]->click();
    QCOMPARE(view.message, QStringLiteral("ＴＡＧ装置未確認"));
    QCOMPARE(state.ReaderTagMode, 1);

    rgSel->setItemIndexSilently(0);
    buttons[QStringLiteral("bOpen")]->click();
    QVERIFY2(shownMs(view.message) >= 0, qPrintable(view.message));
    QCOMPARE(state.ReaderTagMode, 0);
    QVERIFY(timer1.isActive());

    const qsizetype mark = m_reader->mark();
    buttons[QStringLiteral("Button1")]->click();
    QVERIFY(m_reader->saw(QStringLiteral("clock set: day 20800 09:05:03.042"), mark));

    buttons[QStringLiteral("bClose")]->click();
    QVERIFY(state.CloseRequested);

    // Emits the timer's timeout signal directly, which updates the label without waiting for an
    // interval.
    QMetaObject::invokeMethod(timer2, "timeout");
    QCOMPARE(clockLabel->text(), reader.Timer2Timer());
    // No error dialog was raised at any step of the bound frame.
    QVERIFY(dialogs.errors.isEmpty());
}

// Needs a QApplication because this test builds real widgets.
QTEST_MAIN(TestReaderConnection)
#include "tst_readerconnection.moc"
