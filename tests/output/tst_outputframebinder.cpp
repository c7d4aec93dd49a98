// The output frame's binder on the real main window: the operator's choice of
// port, the Open button's messages, the port's controls while its close waits,
// the processing method and "Sub".

#include "PtyLine.h"
#include "lapix/comportmap.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "database/TDM1.h"
#include "output/CommX/CommX.h"
#include "output/FinSender.h"
#include "output/OutputSettings.h"
#include "output/TimerLineOutbox.h"
#include "window/TForm5.h"
#include "window/TRadioGroup.h"
#include "window/Usub.h"
#include "window/bind/OutputFrameBinder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString game = QStringLiteral("202612130");
const QByteArray testText("Sending test data\r");

} // namespace

class TestOutputFrameBinder final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void onlyTheOperatorsChoiceChangesThePort();
    void openShowsRefusalsInTheFrame();
    void failedOpenFallsBackToTheEmptyItem();
    void portControlsWaitForTheClose_data();
    void portControlsWaitForTheClose();
    void confirmationReadsTheSelectedMethod();
    void subOpensAnotherWindowEachPress();

private:
    template<class T>
    T &the(const char *name)
    {
        T *found = m_form->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return *found;
    }
    void click(const char *name) { the<QAbstractButton>(name).click(); }

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<PtyLine> m_com1, m_com3, m_com5;
    QTemporaryDir m_dir;
    RecordingDialogService m_dialogs;
    std::unique_ptr<TDM1> m_dm;
    std::unique_ptr<TCommX> m_comm;
    std::unique_ptr<CommXLinePort> m_port;
    std::unique_ptr<TimerLineOutbox> m_outbox;
    std::unique_ptr<OutputSettings> m_settings;
    std::unique_ptr<FinSender> m_fin;
    std::unique_ptr<TForm5> m_form;
    OutputFrameBinder *m_binder = nullptr;
};

void TestOutputFrameBinder::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_db->exec(QStringLiteral("INSERT INTO tag_rec VALUES ('202612130','523','C1','10:23:45.6780',1,0,0);\n"
                              "INSERT INTO tag_rec VALUES ('209900001','524','C1','11:00:00.0000',1,0,0)"));
    m_dm = std::make_unique<TDM1>();
    // The port boxes list the map: "", COM1, COM3, COM5, COM7 (no device behind it).
    m_com1 = std::make_unique<PtyLine>(1);
    m_com3 = std::make_unique<PtyLine>(3);
    m_com5 = std::make_unique<PtyLine>(5);
    QVERIFY(m_com1->ok() && m_com3->ok() && m_com5->ok());
    QVERIFY(lapix::comport::link("COM7", m_dir.filePath(QStringLiteral("gone")).toStdString()));
}

void TestOutputFrameBinder::init()
{
    m_dialogs = RecordingDialogService();
    m_comm = std::make_unique<TCommX>();
    m_form = std::make_unique<TForm5>(m_dialogs, m_dir.filePath(QStringLiteral("Lapix.ini")));
    m_port = std::make_unique<CommXLinePort>(*m_comm);
    m_outbox = std::make_unique<TimerLineOutbox>(*m_port);
    m_settings = std::make_unique<OutputSettings>(*m_comm, *m_outbox, m_form->state(), m_dialogs,
                                                  [] { return false; });
    m_fin = std::make_unique<FinSender>(*m_outbox, *m_dm, m_form->state());
    m_binder = &bindOutputFrame(*m_form, *m_settings, *m_fin, *m_dm, m_dialogs);
    QCOMPARE(the<QComboBox>("cbTMRPort").itemText(4), QStringLiteral("COM7"));
}

void TestOutputFrameBinder::cleanup()
{
    m_form.reset();
    m_fin.reset();
    m_settings.reset();
    m_outbox.reset();
    m_port.reset();
    m_comm.reset();
}

void TestOutputFrameBinder::cleanupTestCase()
{
    lapix::comport::unlink("COM7");
    m_dm.reset();
    m_db.reset();
}

void TestOutputFrameBinder::onlyTheOperatorsChoiceChangesThePort()
{
    auto &tmrPort = the<QComboBox>("cbTMRPort");
    the<QComboBox>("cbTagPort").setCurrentIndex(1);
    const KeptPort kept{QStringLiteral("COM1"), QString()};
    m_form->state().TmrPort = kept;

    // Selecting from code, as start-up does, is no change of port.
    tmrPort.setCurrentIndex(2);
    QCOMPARE(m_comm->Handle(), -1);
    QVERIFY(m_form->state().TmrPort == kept);

    QTest::keyClick(&tmrPort, Qt::Key_Down);

    QCOMPARE(tmrPort.currentText(), QStringLiteral("COM5"));
    QCOMPARE(m_form->state().TmrPort.name, QStringLiteral("COM5"));
    QCOMPARE(m_form->state().TmrPortNo, 5);
    QCOMPARE(m_comm->PortNo(), 5);
    QVERIFY(m_comm->Handle() >= 0);
    // Counted before the click: the test text may arrive before sentOn looks.
    const qsizetype before = m_com5->received().size();
    click("CuteButton1");
    QCOMPARE(sentOn(*m_com5, *m_comm, before), testText);
    QVERIFY(m_dialogs.errors.isEmpty());
}

void TestOutputFrameBinder::openShowsRefusalsInTheFrame()
{
    auto &message = the<QLabel>("lMessTMR");
    QVERIFY(message.isHidden());
    the<QComboBox>("cbTagPort").setCurrentIndex(2);
    the<QComboBox>("cbTMRPort").setCurrentIndex(2);

    click("bTMRPort");

    QCOMPARE(message.text(), QStringLiteral("TAGポートと同じポートは選択できません。"));
    QVERIFY(!message.isHidden());
    QCOMPARE(m_comm->Handle(), -1);

    the<QComboBox>("cbTMRPort").setCurrentIndex(3);
    click("bTMRPort");

    // Emptied, but left visible.
    QCOMPARE(message.text(), QString());
    QVERIFY(!message.isHidden());
    QCOMPARE(m_comm->PortNo(), 5);
    QVERIFY(m_comm->Handle() >= 0);
}

void TestOutputFrameBinder::failedOpenFallsBackToTheEmptyItem()
{
    auto &tmrPort = the<QComboBox>("cbTMRPort");
    the<QComboBox>("cbTagPort").setCurrentIndex(1);
    tmrPort.setCurrentIndex(3);

    QTest::keyClick(&tmrPort, Qt::Key_Down);

    QCOMPARE(m_form->state().TmrPortNo, 7);
    QCOMPARE(m_comm->Handle(), -1);
    QCOMPARE(tmrPort.currentIndex(), 0);
    // The fall-back is no choice of the operator's: the port chosen stays kept.
    QCOMPARE(m_form->state().TmrPort.name, QStringLiteral("COM7"));
    QCOMPARE(the<QLabel>("lMessTMR").text(), QString());
    QVERIFY(the<QLabel>("lMessTMR").isHidden());
    QVERIFY(m_dialogs.infos.isEmpty() && m_dialogs.errors.isEmpty());
}

void TestOutputFrameBinder::portControlsWaitForTheClose_data()
{
    QTest::addColumn<bool>("firstByOpen"); // the change: "Open" on another item, else the box's choice
    QTest::addColumn<bool>("secondByOpen"); // pressed during the close's wait: "Open", else the box
    QTest::addColumn<int>("boxAfter");

    // "Open" on an open port moves it, then finds it open: the box falls back to the empty item.
    QTest::newRow("port chosen, then Open pressed") << false << true << 3;
    QTest::newRow("port chosen, then another chosen") << false << false << 3;
    QTest::newRow("Open pressed, then Open pressed") << true << true << 0;
    QTest::newRow("Open pressed, then a port chosen") << true << false << 0;
}

// Moving the output port closes it first, and the close waits up to 3 s for the
// lines the port holds, with the window running. Clicked meanwhile, "Open" or
// the port box would start a second change on the port still open ("already
// open"): they are disabled until the close is done, and the first change ends
// on the port it chose.
void TestOutputFrameBinder::portControlsWaitForTheClose()
{
    QFETCH(bool, firstByOpen);
    QFETCH(bool, secondByOpen);
    QFETCH(int, boxAfter);
    auto &tmrPort = the<QComboBox>("cbTMRPort");
    auto &open = the<QAbstractButton>("bTMRPort");
    m_form->show();
    the<QComboBox>("cbTagPort").setCurrentIndex(1);
    tmrPort.setCurrentIndex(2);
    QTest::mouseClick(&open, Qt::LeftButton);
    QCOMPARE(m_comm->PortNo(), 3);
    QVERIFY(m_comm->Handle() >= 0);
    // The receiver holds the line: the test text stays in the port.
    m_com3->holdOutput(true);
    const qsizetype before = m_com3->received().size();
    click("CuteButton1");
    QTRY_VERIFY(m_comm->queuedBytes() > 0);

    bool waited = false, openEnabled = true, boxEnabled = true;
    QTimer::singleShot(100, this, [&] {
        waited = m_comm->closing();
        openEnabled = open.isEnabled();
        boxEnabled = tmrPort.isEnabled();
        if (secondByOpen)
            QTest::mouseClick(&open, Qt::LeftButton);
        else
            QTest::keyClick(&tmrPort, Qt::Key_Down);
        m_com3->holdOutput(false);
    });
    if (firstByOpen) {
        tmrPort.setCurrentIndex(3);
        QTest::mouseClick(&open, Qt::LeftButton);
    } else {
        QTest::keyClick(&tmrPort, Qt::Key_Down);
    }

    QVERIFY(waited);
    QCOMPARE(m_dialogs.errors, QStringList());
    QVERIFY(!openEnabled);
    QVERIFY(!boxEnabled);
    QVERIFY(open.isEnabled() && tmrPort.isEnabled());
    QCOMPARE(tmrPort.currentIndex(), boxAfter);
    QCOMPARE(m_form->state().TmrPortNo, 5);
    QCOMPARE(m_comm->PortNo(), 5);
    QVERIFY(m_comm->Handle() >= 0);
    QTRY_COMPARE(m_com3->received().mid(before), testText);
    const qsizetype onCom5 = m_com5->received().size();
    click("CuteButton1");
    QCOMPARE(sentOn(*m_com5, *m_comm, onCom5), testText);
}

void TestOutputFrameBinder::confirmationReadsTheSelectedMethod()
{
    auto &panel = the<QWidget>("Panel2");
    auto &label = the<QLabel>("Label1");
    const QString frameCaption = label.text();

    click("CuteButton2");

    QCOMPARE(m_dialogs.infos, QStringList{QStringLiteral("処理方法（計測モード）を選択してください。")});
    QCOMPARE(m_form->state().ProcessMode, -1);
    QVERIFY(!panel.isHidden());
    QCOMPARE(label.text(), frameCaption);

    the<TRadioGroup>("RGlast").button(3)->click();
    click("CuteButton2");

    QCOMPARE(m_form->state().ProcessMode, 3);
    QVERIFY(panel.isHidden());
    QCOMPARE(label.text(), QStringLiteral("Tmr Port   ＳＴを処理"));
    QCOMPARE(m_dialogs.infos.size(), 1);
}

void TestOutputFrameBinder::subOpensAnotherWindowEachPress()
{
    QCOMPARE(m_binder->Fsub(), nullptr);
    the<QLineEdit>("eTCode").setText(game);

    click("CuteButton9");
    TFsub *first = m_binder->Fsub();
    click("CuteButton9");
    TFsub *second = m_binder->Fsub();

    QVERIFY(first && second && first != second);
    QCOMPARE(m_form->findChildren<TFsub *>(), (QList<TFsub *>{first, second}));
    QVERIFY(first->isVisible() && second->isVisible());
    QVERIFY(second->isWindow());
    QCOMPARE(m_dm->Qtag_rec.lines().first(), QStringLiteral("select * from tag_rec where tcode = '202612130'"));
    const QAbstractItemModel *grid = second->findChild<QTableView *>(QStringLiteral("DBGrid1"))->model();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->index(0, 0).data().toString(), QStringLiteral("523"));
    QVERIFY(m_dialogs.errors.isEmpty());
}

QTEST_MAIN(TestOutputFrameBinder)
#include "tst_outputframebinder.moc"
