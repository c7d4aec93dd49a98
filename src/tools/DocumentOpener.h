#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Opens a file in the desktop's default application for its type, through a
// launcher program (xdg-open). The launcher's verdict comes back on the event
// loop; nothing here blocks the station.
//
// Some launchers return at once, others (xdg-open outside a known desktop) run
// the application in the foreground and return only when it ends. So a
// launcher that exits 0, or is still running after settleMs, has opened the
// file; one that cannot start or exits with an error has not.
class DocumentOpener final : public QObject
{
    Q_OBJECT

public:
    explicit DocumentOpener(QString program = QStringLiteral("xdg-open"), int settleMs = 5000,
                            QObject *parent = nullptr);
    ~DocumentOpener() override;

    // done is called exactly once, from the event loop: with an empty text when
    // the file was opened, else with the reason it was not.
    void open(const QString &path, std::function<void(const QString &failure)> done);

private:
    QString m_program;
    int m_settleMs;
};
