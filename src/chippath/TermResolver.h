#pragma once

#include <QString>

struct StationState;
class PassingView;
class ReadContext;

// Decides what a passing is for its bib: its start ("C0"), a lap or finish
// ("C1"), or a passing to ignore ("??"). The entry's row comes from the read's
// context; the bib's latest lap is read live, so that the previous passing
// counts at once.
class TermResolver final
{
public:
    TermResolver(ReadContext &rows, const StationState &state, PassingView &view);

    // bib as stored in tagid_zek.zek; passingMs since local midnight.
    QString ResolveTerm(const QString &bib, qint32 passingMs);

private:
    ReadContext &m_rows;
    const StationState &m_state;
    PassingView &m_view;
};
