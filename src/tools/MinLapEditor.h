#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class TDM1;
struct StationState;

// The minimum lap time of a class, set with Enter in MkElptime: stored in the
// class master for every tournament that uses the class, and in MinLapByClass.
class MinLapEditor final : public QObject
{
    Q_OBJECT

public:
    MinLapEditor(TDM1 &dm, StationState &state, QObject *parent = nullptr);

    // key: the Qt key pressed in MkElptime; only Enter (Qt::Key_Return or
    // Qt::Key_Enter) does anything. className: cbClass1's text; timeText:
    // MkElptime's text with its colons and a blank for every digit not typed,
    // stored as it stands. A failing statement throws DatabaseError.
    void MkElptimeKeyDown(int key, const QString &className, const QString &timeText);

signals:
    // Memo1's lines; an empty list when Memo1 is cleared before the update.
    void minLapLinesChanged(const QStringList &lines);

private:
    TDM1 &m_dm;
    StationState &m_state;
};
