#pragma once

#include <QWidget>

class DialogService;
class FinSender;
class QAction;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class TDM1;

// The auxiliary window "補助処理": the lap records of Qtag_rec, a refresh, and
// the finish signal sent by hand for the record under the grid's cursor.
// Closing it only hides it.
class TFsub final : public QWidget
{
    Q_OBJECT

public:
    TFsub(TDM1 &dm, FinSender &sender, DialogService &dialogs, QWidget *owner);

    // "更新": Qtag_rec is opened again in the background, re-running its
    // statement (from its first page when it is read by pages).
    void CuteButton1Click();
    // "FIN信号送信" for the grid's current record; nothing without one.
    void FIN1Click();

private:
    QString currentField(const QString &column) const;

    TDM1 &m_dm;
    FinSender &m_sender;
    DialogService &m_dialogs;
    QSortFilterProxyModel *m_columns;
    QTableView *m_DBGrid1;
    QPushButton *m_CuteButton1;
    QAction *m_FIN1;
};
