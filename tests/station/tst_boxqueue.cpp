// Message boxes asked for during work: the same notice asked for again and
// again (a registered chip read at every lap) must not pile up boxes.

#include "core/BoxQueue.h"
#include "core/DialogService.h"

#include <QStringList>
#include <QTest>

#include <functional>

namespace {

// Records each box as "i:TEXT", "e:TEXT" or "q:TEXT"; asks for more while the first one is open.
class Dialogs final : public DialogService
{
public:
    void information(const QString &text) override { shown(QStringLiteral("i:") + text); }
    bool confirm(const QString &, const QString &text, Preset) override
    {
        shown(QStringLiteral("q:") + text);
        return true;
    }
    void error(const QString &text) override { shown(QStringLiteral("e:") + text); }
    QString saveFileName(const QString &) override { return {}; }

    QStringList boxes;
    std::function<void()> whileFirstOpen;

private:
    void shown(const QString &box)
    {
        boxes << box;
        if (boxes.size() == 1 && whileFirstOpen)
            whileFirstOpen();
    }
};

// "i:TEXT" asks for an information box, "e:TEXT" an error box, "q:TEXT" a question.
void ask(BoxQueue &queue, const QStringList &asked)
{
    for (const QString &box : asked) {
        const QString text = box.mid(2);
        if (box.startsWith(QLatin1String("i:")))
            queue.information(text);
        else if (box.startsWith(QLatin1String("e:")))
            queue.error(text);
        else
            queue.confirm(QStringLiteral("確認"), text, [](bool) {});
    }
}

} // namespace

class TstBoxQueue final : public QObject
{
    Q_OBJECT

private slots:
    void sameTextShownOnce_data();
    void sameTextShownOnce();
};

void TstBoxQueue::sameTextShownOnce_data()
{
    QTest::addColumn<QStringList>("asked"); // before the event loop shows any
    QTest::addColumn<QStringList>("whileOpen"); // while the first box is open
    QTest::addColumn<QStringList>("shown");

    const QString known = QStringLiteral("既に登録済みのチップです。");
    const QString i = QStringLiteral("i:");
    QTest::newRow("one notice") << QStringList{i + known} << QStringList{} << QStringList{i + known};
    QTest::newRow("a notice repeated before it shows")
        << QStringList{i + known, i + known, i + known} << QStringList{}
        << QStringList{i + known + QStringLiteral("\n（同じ通知 3 件）")};
    QTest::newRow("repeats while it is open wait behind it, joined")
        << QStringList{i + known} << QStringList{i + known, i + known, i + known}
        << QStringList{i + known, i + known + QStringLiteral("\n（同じ通知 3 件）")};
    QTest::newRow("other texts keep their place")
        << QStringList{"i:A", "e:B", "i:A", "e:B", "i:C"} << QStringList{}
        << QStringList{QStringLiteral("i:A\n（同じ通知 2 件）"), QStringLiteral("e:B\n（同じ通知 2 件）"),
                       "i:C"};
    QTest::newRow("an error and a notice of one text are two boxes")
        << QStringList{"i:A", "e:A"} << QStringList{} << QStringList{"i:A", "e:A"};
    QTest::newRow("every question is asked")
        << QStringList{"q:A", "q:A"} << QStringList{} << QStringList{"q:A", "q:A"};
}

void TstBoxQueue::sameTextShownOnce()
{
    QFETCH(QStringList, asked);
    QFETCH(QStringList, whileOpen);
    QFETCH(QStringList, shown);

    Dialogs dialogs;
    BoxQueue queue(dialogs);
    dialogs.whileFirstOpen = [&] { ask(queue, whileOpen); };
    ask(queue, asked);
    QVERIFY(queue.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!queue.busy(), 30000);
    QCOMPARE(dialogs.boxes, shown);
}

QTEST_GUILESS_MAIN(TstBoxQueue)
#include "tst_boxqueue.moc"
