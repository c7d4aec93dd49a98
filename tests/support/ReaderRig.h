#pragma once
// The reader connection as the reader frame drives it, over plain values: the
// station's state, the frame's controls and Timer1. Tests set the state's
// fields before they press a button.

#include "reader/ReaderConnection.h"
#include "core/StationState.h"
#include "core/StationView.h"

#include <QStringList>
#include <QTimer>

#include <utility>

// The reader frame's message label and buttons, as the connection leaves them.
class FrameView final : public ReaderFrameView
{
public:
    void showReaderMessage(const QString &text) override
    {
        message = text;
        messageVisible = true;
        shown << text;
    }
    void hideReaderMessage() override { messageVisible = false; }
    void setReaderButtons(bool openEnabled, bool closeEnabled) override
    {
        buttons = {openEnabled, closeEnabled};
        ++buttonChanges;
    }
    void appendTagLine(const QString &) override {}

    QString message;
    bool messageVisible = false;
    QStringList shown;
    std::pair<bool, bool> buttons{true, false}; // bOpen, bClose as designed
    int buttonChanges = 0;
};

struct ReaderRig
{
    explicit ReaderRig(ReaderConnection::LocalClock clock = [] { return QDateTime::currentDateTime(); })
        : reader(state, view, timer1, std::move(clock))
    {
    }

    StationState state;
    FrameView view;
    QTimer timer1;
    ReaderConnection reader;
};
