#include "window/WidgetDialogService.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
const QString BoxTitle = QStringLiteral("Lapix");
}

void WidgetDialogService::information(const QString &text)
{
    QMessageBox::information(m_parent, BoxTitle, text);
}

bool WidgetDialogService::confirm(const QString &caption, const QString &text, Preset preset)
{
    return QMessageBox::question(m_parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 preset == Preset::Yes ? QMessageBox::Yes : QMessageBox::No)
        == QMessageBox::Yes;
}

void WidgetDialogService::error(const QString &text)
{
    QMessageBox::critical(m_parent, BoxTitle, text);
}

QString WidgetDialogService::saveFileName(const QString &dialog)
{
    // No filter and no default extension: the operator names the file as it
    // is to be; the dialog asks before it replaces an existing one.
    QFileDialog box(m_parent);
    box.setObjectName(dialog);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    if (box.exec() != QDialog::Accepted)
        return {};
    return box.selectedFiles().value(0);
}
