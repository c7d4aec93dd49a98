/*
 * Tests the station's settings file: SettingsFile reads and writes single keys, StationSettings
 * loads and stores the whole record, and ApplySettings and SettingsOf move that record into and
 * out of StationState. Each case writes its input into a temporary folder with writeFile, goes
 * through load and store, and compares the bytes on disk via contentOf, or against FreshFile for a
 * default record. The cases fix the rules the format keeps. Section and key names match without
 * case. A bad number falls back to the caller's default. Lines the station does not own, and the
 * file's line endings, survive a store. Existing keys are rewritten in place, while missing keys
 * are appended to their section and missing sections to the end.
 */
#include "SettingsFiles.h"
#include "core/SettingsFile.h"
#include "core/StationState.h"
#include "station/StartupSteps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

class TstSettingsFile final : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void readInt_data();
    void readInt();
    void namesMatchWithoutCase();
    void freshFileHoldsAllKeysInOrder();
    void everyItemHasItsKey();
    void foreignContentIsKept();
    void foldersAreCreated();
    void unwritablePathFails();
    void keptValuesRoundTrip();
    void portKeys_data();
    void portKeys();
    void lineRole_data();
    void lineRole();
    void defaultPathFollowsXdgConfigHome();
};

// The file and its folder are both absent, so load must not fail. It gives the default record,
// where index -1 means no port, carriage return is on and line feed is off.
void TstSettingsFile::missingFileGivesDefaults()
{
    QTemporaryDir dir;
    const StationSettings s = StationSettings::load(dir.filePath(QStringLiteral("none/Lapix.ini")));
    // No port: a fresh station opens none until the operator chooses.
    QVERIFY(!s.TagPort && !s.TmrPort);
    QCOMPARE(s.TagPortIndex, -1);
    QCOMPARE(s.TmrPortIndex, -1);
    QCOMPARE(s.CarriageReturnOn, 1);
    QCOMPARE(s.LineFeedOn, 0);
    QVERIFY(s == StationSettings{});
}

// readInt takes only a whole, optionally signed decimal that fits 32 bits, with blanks allowed
// around key and value. Anything else yields the default passed in, 1 here. 2147483648 is one past
// the int range and falls back, while -2147483648 is accepted.
void TstSettingsFile::readInt_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");
    QTest::newRow("number") << QByteArray("Porttmr=5") << 5;
    QTest::newRow("blanks around") << QByteArray("  Porttmr =  7  ") << 7;
    QTest::newRow("negative") << QByteArray("Porttmr=-3") << -3;
    QTest::newRow("plus sign") << QByteArray("Porttmr=+4") << 4;
    QTest::newRow("smallest") << QByteArray("Porttmr=-2147483648") << std::numeric_limits<int>::min();
    QTest::newRow("letters") << QByteArray("Porttmr=abc") << 1;
    QTest::newRow("number then letters") << QByteArray("Porttmr=12abc") << 1;
    QTest::newRow("decimal point") << QByteArray("Porttmr=1.5") << 1;
    QTest::newRow("empty value") << QByteArray("Porttmr=") << 1;
    QTest::newRow("beyond 32 bits") << QByteArray("Porttmr=2147483648") << 1;
    QTest::newRow("no equals sign") << QByteArray("Porttmr 5") << 1;
    QTest::newRow("commented out") << QByteArray(";Porttmr=5") << 1;
}

void TstSettingsFile::readInt()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    // The same key stands in [Other] as 9 and in [Self] as 8 around [Port], so a value read from
    // the wrong section would show as 9 or 8 instead of the expected one.
    writeFile(path, "[Other]\nPorttmr=9\n[Port]\n" + line + "\n[Self]\nPorttmr=8\n");
    QCOMPARE(SettingsFile(path).readInt(QStringLiteral("Port"), QStringLiteral("Porttmr"), 1), value);
}

// Section [port] matches "Port", and both PORTTAG and porttag match "Porttag". The read takes the
// first, 3. The write rewrites only that first line, keeping its spelling, so the second line
// stays at 4.
void TstSettingsFile::namesMatchWithoutCase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    writeFile(path, "[port]\nPORTTAG=3\nporttag=4\n");
    SettingsFile file(path);
    QCOMPARE(file.readInt(QStringLiteral("Port"), QStringLiteral("Porttag"), 0), 3);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("Porttag"), 6);
    QVERIFY(file.save());
    QCOMPARE(contentOf(path), QByteArray("[port]\nPORTTAG=6\nporttag=4\n"));
}

void TstSettingsFile::freshFileHoldsAllKeysInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    QVERIFY(StationSettings{}.store(path));
    QCOMPARE(contentOf(path), FreshFile);
}

// Each int field gets its own value, 11 to 22 in member order, so any swapped key shows in the
// bytes. LineRole is 1 because only 0 and 1 are kept as read. Keys are written in the exact
// spelling the file uses, CarrigeReturn included, and an empty device is written as an empty
// value.
void TstSettingsFile::everyItemHasItsKey()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    const StationSettings s{
        KeptPort{QStringLiteral("COM3"), QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0")},
        KeptPort{QStringLiteral("COM12"), QString()},
        11,
        12,
        13,
        14,
        15,
        16,
        17,
        18,
        1,
        19,
        20,
        21,
        22};
    QVERIFY(s.store(path));
    QCOMPARE(
        contentOf(path),
        QByteArray(
            "[Port]\nPorttag=11\nTagPortName=COM3\nTagPortDevice=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
            "Porttmr=12\nTmrPortName=COM12\nTmrPortDevice=\nTagType=13\nTmrsig=14\nLineFeed=15\n"
            "CarrigeReturn=16\nTmrFin=17\nTmrSt=18\nLineRole=1\n[Self]\nLeft=19\nTop=20\n"
            "[DB]\nDbIndex=21\n[ENV]\nSBTime=22\n"));
    QVERIFY(StationSettings::load(path) == s);
}

// The comment line, blank lines, CRLF endings and [Other]'s Porttag=77 are kept untouched. [PORT]
// is found without case and keeps its spelling, and "TagType = 1" is rewritten without blanks.
// Keys missing from a section go after its last key, before the blank line. The absent [DB] and
// [ENV] sections are added at the end.
void TstSettingsFile::foreignContentIsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    writeFile(path,
              "; Lapix station\r\n"
              "[Other]\r\n"
              "Porttag=77\r\n"
              "\r\n"
              "[PORT]\r\n"
              "Extra=keep me\r\n"
              "TagType = 1\r\n"
              "\r\n"
              "[Self]\r\n"
              "Top=300\r\n");
    StationSettings s = StationSettings::load(path);
    QCOMPARE(s.TagType, 1);
    QCOMPARE(s.Top, 300);
    s.TagPortIndex = 2;
    QVERIFY(s.store(path));
    QCOMPARE(contentOf(path),
             QByteArray("; Lapix station\r\n"
                        "[Other]\r\n"
                        "Porttag=77\r\n"
                        "\r\n"
                        "[PORT]\r\n"
                        "Extra=keep me\r\n"
                        "TagType=1\r\n"
                        "Porttag=2\r\n"
                        "TagPortName=\r\n"
                        "TagPortDevice=\r\n"
                        "Porttmr=-1\r\n"
                        "TmrPortName=\r\n"
                        "TmrPortDevice=\r\n"
                        "Tmrsig=0\r\n"
                        "LineFeed=0\r\n"
                        "CarrigeReturn=1\r\n"
                        "TmrFin=0\r\n"
                        "TmrSt=0\r\n"
                        "LineRole=0\r\n"
                        "\r\n"
                        "[Self]\r\n"
                        "Top=300\r\n"
                        "Left=0\r\n"
                        "[DB]\r\n"
                        "DbIndex=0\r\n"
                        "[ENV]\r\n"
                        "SBTime=0\r\n"));
}

// Missing parent folders, including one whose name holds a blank, are created before the file is
// written.
void TstSettingsFile::foldersAreCreated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvo Rare/Lapix/Lapix.ini"));
    QVERIFY(StationSettings{}.store(path));
    QCOMPARE(contentOf(path), FreshFile);
}

// A plain file stands where a folder is needed, so the folder cannot be created and store must
// report false.
void TstSettingsFile::unwritablePathFails()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    QVERIFY(!StationSettings{}.store(dir.filePath(QStringLiteral("file/Lapix/Lapix.ini"))));
}

// A negative value and the largest int pass through store and load unchanged. A file without port
// keys loads the ports as empty optionals. After a store it names them with empty values, so they
// read back as empty KeptPort, not as none.
void TstSettingsFile::keptValuesRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    writeFile(path, "[Port]\nTmrsig=-7\n[ENV]\nSBTime=2147483647\n");
    const StationSettings first = StationSettings::load(path);
    QCOMPARE(first.TmrSig, -7);
    QCOMPARE(first.SBTime, 2147483647);
    QVERIFY(first.store(path));
    const StationSettings second = StationSettings::load(path);
    QCOMPARE(second.TmrSig, -7);
    QCOMPARE(second.SBTime, 2147483647);
    // The file written names its ports (none here); everything else is as read.
    StationSettings named = first;
    named.TagPort = KeptPort{};
    named.TmrPort = KeptPort{};
    QVERIFY(second == named);
}

// The station's role on its timing line: read at start, written back at close,
// a value the station does not know read as main.
// The ports by name; a file from before names holds only their index, which is
// read then, and an empty name chooses no port whatever index stands beside it.
void TstSettingsFile::portKeys_data()
{
    QTest::addColumn<QByteArray>("port"); // the [Port] section's lines
    QTest::addColumn<QStringList>("tag"); // name and device; empty: the file names none
    QTest::addColumn<QStringList>("tmr");
    QTest::addColumn<int>("tagIndex");
    QTest::addColumn<int>("tmrIndex");

    // An empty list stands for no port entry at all, which kept maps to std::nullopt.
    const QStringList none;
    // A name and an index may stand together and both are read. TmrPortName alone gives an empty
    // device, and the absent Porttmr leaves -1.
    QTest::newRow("names and a device")
        << QByteArray("Porttag=4\nTagPortName=COM3\nTagPortDevice=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
                      "TmrPortName=COM4\n")
        << QStringList{"COM3", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"} << QStringList{"COM4", ""} << 4
        << -1;
    QTest::newRow("old file: indexes only") << QByteArray("Porttag=2\nPorttmr=3\n") << none << none << 2 << 3;
    // Name and device keys with empty values give a KeptPort of empty strings, not none, and the
    // index beside them is still read.
    QTest::newRow("empty name beside an index")
        << QByteArray("Porttmr=2\nTmrPortName=\nTmrPortDevice=\n") << none << QStringList{"", ""} << -1 << 2;
    // Values are trimmed and key names match without case.
    QTest::newRow("blanks, other case") << QByteArray("tagportNAME = COM5 \ntagPortDevice= /dev/x \n")
                                        << QStringList{"COM5", "/dev/x"} << none << -1 << -1;
    QTest::newRow("no port keys") << QByteArray("TagType=1\n") << none << none << -1 << -1;
}

void TstSettingsFile::portKeys()
{
    QFETCH(QByteArray, port);
    QFETCH(QStringList, tag);
    QFETCH(QStringList, tmr);
    QFETCH(int, tagIndex);
    QFETCH(int, tmrIndex);
    const auto kept = [](const QStringList &fields) {
        return fields.isEmpty() ? std::nullopt : std::optional<KeptPort>(KeptPort{fields[0], fields[1]});
    };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    writeFile(path, "[Port]\n" + port);
    const StationSettings s = StationSettings::load(path);
    QVERIFY(s.TagPort == kept(tag));
    QVERIFY(s.TmrPort == kept(tmr));
    QCOMPARE(s.TagPortIndex, tagIndex);
    QCOMPARE(s.TmrPortIndex, tmrIndex);

    // Written back, the file names its ports from then on.
    QVERIFY(s.store(path));
    const StationSettings again = StationSettings::load(path);
    QVERIFY(again.TagPort == kept(tag).value_or(KeptPort{}));
    QVERIFY(again.TmrPort == kept(tmr).value_or(KeptPort{}));
    // The leading newline makes sure the key starts a line rather than ending some longer key.
    QVERIFY(contentOf(path).contains("\nTmrPortName="));
}

// Only 0 and 1 select a role. A missing key, an unknown or negative number, or text all give main.
// The role is written back as 0 or 1 under the key's own spelling, with the blanks dropped.
void TstSettingsFile::lineRole_data()
{
    QTest::addColumn<QByteArray>("port"); // the [Port] section's lines
    QTest::addColumn<int>("role"); // StationState::LineRole after start-up
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("missing: main") << QByteArray("Porttag=2\n") << int(chip::MainRole)
                                   << QByteArray("LineRole=0\n");
    QTest::newRow("main") << QByteArray("LineRole=0\n") << int(chip::MainRole) << QByteArray("LineRole=0\n");
    QTest::newRow("standby") << QByteArray("LineRole=1\n") << int(chip::StandbyRole)
                             << QByteArray("LineRole=1\n");
    QTest::newRow("blanks, other case")
        << QByteArray("lineROLE = 1 \n") << int(chip::StandbyRole) << QByteArray("lineROLE=1\n");
    QTest::newRow("unknown role") << QByteArray("LineRole=2\n") << int(chip::MainRole)
                                  << QByteArray("LineRole=0\n");
    QTest::newRow("negative") << QByteArray("LineRole=-1\n") << int(chip::MainRole)
                              << QByteArray("LineRole=0\n");
    QTest::newRow("not a number") << QByteArray("LineRole=standby\n") << int(chip::MainRole)
                                  << QByteArray("LineRole=0\n");
}

void TstSettingsFile::lineRole()
{
    QFETCH(QByteArray, port);
    QFETCH(int, role);
    QFETCH(QByteArray, written);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lapix.ini"));
    writeFile(path, "[Port]\n" + port);
    StationState state;
    // -5 is neither role, so a start that leaves LineRole untouched fails the comparison.
    state.LineRole = -5; // every start must set it
    ApplySettings(StationSettings::load(path), state);
    QCOMPARE(state.LineRole, role);
    QVERIFY(SettingsOf(state, 0, 0, {}).store(path));
    const QByteArray content = contentOf(path);
    QVERIFY2(content.contains("\n" + written), content.constData());
    // Exactly one role line must remain in any case of spelling, which shows store rewrote the key
    // in place rather than adding a second one.
    QCOMPARE(content.count("LineRole=") + content.count("lineROLE="), 1);
    QCOMPARE(StationSettings::load(path).LineRole, role);
}

// defaultSettingsPath takes XDG_CONFIG_HOME when it is set, and otherwise the home folder's
// .config, then appends the same fixed folders and file name. The caller's value is put back at
// the end.
void TstSettingsFile::defaultPathFollowsXdgConfigHome()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/lapix-config");
    QCOMPARE(defaultSettingsPath(), QStringLiteral("/tmp/lapix-config/Orvo Rare/Lapix/Lapix.ini"));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(defaultSettingsPath(), QDir::homePath() + QStringLiteral("/.config/Orvo Rare/Lapix/Lapix.ini"));
    qputenv("XDG_CONFIG_HOME", saved);
}

QTEST_GUILESS_MAIN(TstSettingsFile)
#include "tst_settingsfile.moc"
