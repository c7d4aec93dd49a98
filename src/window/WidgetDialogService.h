#pragma once

#include "core/DialogService.h"

#include <QPointer>
#include <QWidget>

// Message boxes on the display, modal to the main window. Their nested event
// loop keeps the station's timers running while a box is up.
class WidgetDialogService final : public DialogService
{
public:
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    void information(const QString &text) override;
    bool confirm(const QString &caption, const QString &text, Preset preset = Preset::Yes) override;
    void error(const QString &text) override;
    QString saveFileName(const QString &dialog) override;

private:
    QPointer<QWidget> m_parent;
};
