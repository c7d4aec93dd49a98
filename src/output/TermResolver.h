#pragma once

#include <QString>

class TDM1;
struct StationState;
class PassingView;

// Decides what a passing is for its bib: its start ("C0"), a lap or finish
// ("C1"), or a passing to ignore ("??"). Every call reads the database afresh,
// so times written by the result programs or by the previous passing count at once.
class TermResolver final
{
public:
    TermResolver(TDM1 &dm, const StationState &state, PassingView &view);

    // bib as stored in tagid_zek.zek; passingMs since local midnight.
    QString ResolveTerm(const QString &bib, qint32 passingMs);

private:
    TDM1 &m_dm;
    const StationState &m_state;
    PassingView &m_view;
};
