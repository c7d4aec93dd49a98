// Code page 932 conversion: plain ASCII takes a shortcut past the Windows
// table, and must give exactly the table's bytes and characters.

#include "core/Cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

class TstCp932 final : public QObject
{
    Q_OBJECT

private slots:
    void everyAsciiCodeAsTheTable();
    void roundTrip_data();
    void roundTrip();
};

// The table itself (ICU's windows-31j) is the reference, one code at a time.
void TstCp932::everyAsciiCodeAsTheTable()
{
    for (int code = 0; code < 0x80; ++code) {
        QStringEncoder encoder("windows-31j");
        QStringDecoder decoder("windows-31j");
        const QString character{QChar(char16_t(code))};
        const QByteArray byte(1, char(code));
        QCOMPARE(toCp932(character), QByteArray(encoder.encode(character)));
        QCOMPARE(fromCp932(byte), QString(decoder.decode(byte)));
    }
}

void TstCp932::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a statement") << "select zek from tagid_zek where id=100001"
                                 << QByteArray("select zek from tagid_zek where id=100001");
    QTest::newRow("a control code the table swaps, among ASCII") << QStringLiteral("a\x1a" "b") << QByteArray("a\x7f" "b");
    QTest::newRow("second byte 0x5C") << QStringLiteral("表'") << QByteArray("\x95\x5c'");
    QTest::newRow("Windows extensions") << QStringLiteral("①髙") << QByteArray("\x87\x40\xfb\xfc");
}

void TstCp932::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toCp932(text), bytes);
    QCOMPARE(fromCp932(bytes), text);
}

QTEST_GUILESS_MAIN(TstCp932)
#include "tst_cp932.moc"
