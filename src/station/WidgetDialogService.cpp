/*
 * Shows the dialog service's boxes as Qt message boxes over the parent widget, titled "Lapix"
 * except for questions, which use the caller's caption.
 */
#include "station/WidgetDialogService.h"

#include <QMessageBox>

namespace {
const QString BoxTitle = QStringLiteral("Lapix");
}

void WidgetDialogService::information(const QString &text)
{
    QMessageBox::information(m_parent, BoxTitle, text);
}

bool WidgetDialogService::confirm(const QString &caption, const QString &text)
{
    // Yes is the default button, and any result other than Yes returns false.
    return QMessageBox::question(m_parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes)
           == QMessageBox::Yes;
}

void WidgetDialogService::error(const QString &text)
{
    QMessageBox::critical(m_parent, BoxTitle, text);
}
