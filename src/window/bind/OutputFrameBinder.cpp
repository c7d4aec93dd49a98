/*
 * Wires the main window's output frame, processing panel and Sub button to OutputSettings,
 * FinSender and a new TFsub. Each control is looked up once, and every click or choice runs its
 * logic call through runHandler with the dialog service. Port outcomes come back through one
 * shared lambda that writes lMessTMR and may reset cbTMRPort. The port's OnClosing signal locks
 * the port controls while a close waits. The binder is a QObject child of the window, so its
 * connections end with the window.
 */
#include "window/bind/OutputFrameBinder.h"

#include "output/CommX/CommX.h"
#include "output/FinSender.h"
#include "output/OutputSettings.h"
#include "window/Usub.h"
#include "core/HandlerBoundary.h"
#include "window/TRadioGroup.h"
#include "window/bind/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

OutputFrameBinder::OutputFrameBinder(QWidget &window, OutputSettings &settings, FinSender &fin, TDM1 &dm,
                                     DialogService &dialogs)
    : QObject(&window)
{
    // The [=] lambdas below capture these addresses; capturing the reference parameters by copy
    // would copy the objects they name.
    QWidget *owner = &window;
    OutputSettings *logic = &settings;
    FinSender *sender = &fin;
    TDM1 *data = &dm;
    DialogService *boxes = &dialogs;
    // These eight lookups run before any connect, so a missing control throws before anything is
    // wired.
    auto *cbTagPort = &control<QComboBox>(window, "cbTagPort");
    auto *cbTMRPort = &control<QComboBox>(window, "cbTMRPort");
    auto *lMessTMR = &control<QLabel>(window, "lMessTMR");
    auto *Label1 = &control<QLabel>(window, "Label1");
    auto *Panel2 = &control<QWidget>(window, "Panel2");
    auto *RGlast = &control<TRadioGroup>(window, "RGlast");
    auto *eTCode = &control<QLineEdit>(window, "eTCode");
    auto *bTMRPort = &control<QAbstractButton>(window, "bTMRPort");

    // The click and the choice handlers share this. The outcome's message always replaces
    // lMessTMR's text, but the label is only shown, never hidden, so an empty message leaves its
    // visibility as it was.
    const auto show = [lMessTMR, cbTMRPort](const OutputSettings::PortOutcome &outcome) {
        lMessTMR->setText(outcome.message);
        if (!outcome.message.isEmpty())
            lMessTMR->show();
        // Selecting in code is not the operator's choice: it does not emit activated.
        if (outcome.resetPortBox)
            cbTMRPort->setCurrentIndex(0);
    };

    // A change of port closes the port first, which waits up to 3 s for the
    // lines it holds with the window running: the port's controls wait too, or
    // a click meanwhile would start a second change on the port still open.
    connect(&settings.port(), &TCustomCommX::OnClosing, this, [bTMRPort, cbTMRPort](bool waiting) {
        // Enabled is the negation of waiting: true locks both controls, and false frees them
        // again.
        bTMRPort->setEnabled(!waiting);
        cbTMRPort->setEnabled(!waiting);
    });
    // cbTagPort's count and index and cbTMRPort's index and text are all read at the moment of the
    // click.
    connect(bTMRPort, &QAbstractButton::clicked, this, [=] {
        runHandler(*boxes, [=] {
            show(logic->bTMRPortClick(cbTagPort->count(), cbTagPort->currentIndex(), cbTMRPort->currentIndex(),
                                      cbTMRPort->currentText()));
        });
    });
    // activated fires only for the operator's choice, so setCurrentIndex(0) in show does not
    // re-enter this handler. The text is taken by index from the chosen item.
    connect(cbTMRPort, &QComboBox::activated, this, [=](int index) {
        runHandler(*boxes, [=] {
            show(logic->cbTMRPortChange(index, cbTagPort->count(), cbTagPort->currentIndex(),
                                        cbTMRPort->itemText(index)));
        });
    });
    connect(&control<QAbstractButton>(window, "CuteButton1"), &QAbstractButton::clicked, this,
            [=] { runHandler(*boxes, [=] { logic->CuteButton1Click(); }); });
    connect(&control<QAbstractButton>(window, "CuteButton2"), &QAbstractButton::clicked, this, [=] {
        runHandler(*boxes, [=] {
            // CuteButton2Click's result is tested and dereferenced. When it holds a caption,
            // Panel2 is hidden and Label1 shows the caption; otherwise both stay as they are.
            if (const auto caption = logic->CuteButton2Click(RGlast->itemIndex())) {
                Panel2->hide();
                Label1->setText(*caption);
            }
        });
    });
    // this is captured for m_fsub. If CuteButton9Click throws, the lines after it do not run and
    // no window is made. Each click creates a new TFsub parented to the window, and m_fsub then
    // points at the newest one; earlier ones are not deleted here.
    connect(&control<QAbstractButton>(window, "CuteButton9"), &QAbstractButton::clicked, this, [=, this] {
        runHandler(*boxes, [=, this] {
            sender->CuteButton9Click(eTCode->text());
            m_fsub = new TFsub(*data, *sender, *boxes, owner);
            m_fsub->show();
        });
    });
}

OutputFrameBinder &bindOutputFrame(QWidget &window, OutputSettings &settings, FinSender &fin, TDM1 &dm,
                                   DialogService &dialogs)
{
    // Not deleted here: the QObject base has the window as parent, which deletes the binder with
    // itself. The returned reference is valid until then.
    return *new OutputFrameBinder(window, settings, fin, dm, dialogs);
}
