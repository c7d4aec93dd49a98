/*
 * Connects the reader frame's buttons and clock timer to ReaderConnection. Each connection uses
 * the window as context and runs its logic through runHandler with the dialog service. Button3
 * gets the port list from the logic and refills both port boxes with their signals blocked.
 */
#include "window/bind/ReaderFrameBinder.h"

#include "reader/ReaderConnection.h"
#include "core/HandlerBoundary.h"
#include "window/TRadioGroup.h"
#include "window/bind/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>

namespace {

// Collects every item text in order. bOpenClick receives this list together with the current index
// into it.
QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

// Refilling the boxes is not the operator's choice: their change handlers must
// not see it, so the kept ports stay as they were.
void refill(QComboBox &box, const QStringList &items)
{
    const QSignalBlocker blocker(box);
    box.clear();
    box.addItems(items);
    // Index -1 leaves no item selected after a refill, so no port is chosen until the operator
    // picks one.
    box.setCurrentIndex(-1);
}

} // namespace

void bindReaderFrame(QWidget &window, ReaderConnection &logic, DialogService &dialogs)
{
    auto &tagPort = control<QComboBox>(window, "cbTagPort");
    auto &tmrPort = control<QComboBox>(window, "cbTMRPort");
    auto &tagType = control<TRadioGroup>(window, "rgSel");
    auto &clockLabel = control<QLabel>(window, "lTime");
    // handler is captured by copy because the caller's lambda is a temporary. Each connection uses
    // the window as context, so it ends with the window.
    const auto onClick = [&](const char *name, auto handler) {
        QObject::connect(&control<QAbstractButton>(window, name), &QAbstractButton::clicked, &window,
                         [&dialogs, handler] { runHandler(dialogs, handler); });
    };

    // The whole port list, the chosen index and rgSel's index are all read at click time.
    onClick("bOpen", [&] { logic.bOpenClick(itemsOf(tagPort), tagPort.currentIndex(), tagType.itemIndex()); });
    onClick("bClose", [&] { logic.bCloseClick(); });
    onClick("Button1", [&] { logic.Button1Click(); });
    onClick("CuteButton8", [&] { logic.CuteButton8Click(); });
    onClick("Button2", [&] { logic.Button2Click(); });
    onClick("Button3", [&] {
        const QStringList ports = logic.Button3Click();
        refill(tagPort, ports);
        refill(tmrPort, ports);
    });
    // On each Timer2 tick, lTime shows the text that Timer2Timer returns.
    QObject::connect(&control<QTimer>(window, "Timer2"), &QTimer::timeout, &window,
                     [&] { runHandler(dialogs, [&] { clockLabel.setText(logic.Timer2Timer()); }); });
}
