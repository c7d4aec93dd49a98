#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "database/TDM1.h"

#include <QTest>

// The Test profile defined on a database of its own. (unixODBC reads a
// process's data sources once, so this needs a process of its own.)
class TestTDM1TestProfile final : public QObject
{
    Q_OBJECT

private slots:
    void definedTestProfileConnects()
    {
        TestRaceDb db(false, true);
        TDM1 dm;
        RecordingDialogService dialogs;
        QString label11;
        int selections = 0;
        connect(&dm, &TDM1::dataSourceLabelChanged, this, [&](const QString &t) { label11 = t; });
        connect(&dm, &TDM1::profileSelected, this, [&] { ++selections; });
        dm.switchProfile(TDM1::Test, dialogs);
        QVERIFY(dialogs.infos.isEmpty());
        QCOMPARE(selections, 0);
        QCOMPARE(dm.dbIndex(), 1);
        QCOMPARE(label11, QStringLiteral("ODBC DSN=VorevAdar"));
        dm.Qtemp.clear();
        dm.Qtemp.add(QStringLiteral("select database() as db"));
        dm.Qtemp.open();
        QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("db")), db.name() + QStringLiteral("_b"));
    }
};

QTEST_GUILESS_MAIN(TestTDM1TestProfile)
#include "tst_tdm1_testprofile.moc"
