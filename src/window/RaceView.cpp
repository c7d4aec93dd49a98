/*
 * Builds a separate window with four large count labels above a read-only list of the latest
 * passings. Both are filled from a RaceTally. refresh runs once at construction and again on every
 * changed signal of the tally. Each value label gets an object name so it can be looked up by
 * name.
 */
#include "window/RaceView.h"

#include "station/RaceTally.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Puts the caption in row 0 and the value in row 1 of the given column. The value starts at "0"
// and is named for lookup. The value label is returned so refresh can set it.
QLabel *count(QGridLayout *grid, int column, const char *name, const QString &caption)
{
    auto *title = new QLabel(caption);
    title->setAlignment(Qt::AlignCenter);
    auto *value = new QLabel(QStringLiteral("0"));
    value->setObjectName(QLatin1String(name));
    value->setAlignment(Qt::AlignCenter);
    QFont font = value->font();
    font.setPixelSize(32);
    font.setBold(true);
    value->setFont(font);
    grid->addWidget(title, 0, column);
    grid->addWidget(value, 1, column);
    return value;
}

} // namespace

// Qt::Window makes this its own top-level window even when it has a parent.
RaceView::RaceView(RaceTally &tally, QWidget *parent) : QWidget(parent, Qt::Window), m_tally(tally)
{
    setObjectName(QStringLiteral("RaceView"));
    setWindowTitle(QStringLiteral("レース表示"));

    auto *counts = new QGridLayout;
    m_reads = count(counts, 0, "lReads", QStringLiteral("読取"));
    m_passings = count(counts, 1, "lPassings", QStringLiteral("通過"));
    m_finishers = count(counts, 2, "lFinishers", QStringLiteral("完走"));
    m_unknown = count(counts, 3, "lUnknown", QStringLiteral("未登録チップ"));

    auto *caption = new QLabel(QStringLiteral("最新の通過（ナンバー　区分　通過時刻　所要時間）"));
    m_last = new QPlainTextEdit;
    m_last->setObjectName(QStringLiteral("mLastPassings"));
    m_last->setReadOnly(true);
    m_last->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(28);
    m_last->setFont(mono);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(counts);
    layout->addWidget(caption);
    layout->addWidget(m_last, 1);

    resize(720, 560);
    // The refresh after connecting shows the tally as it already stands.
    connect(&m_tally, &RaceTally::changed, this, &RaceView::refresh);
    refresh();
}

void RaceView::refresh()
{
    m_reads->setText(QString::number(m_tally.reads()));
    m_passings->setText(QString::number(m_tally.passings()));
    m_finishers->setText(QString::number(m_tally.finishers()));
    m_unknown->setText(QString::number(m_tally.unknownChips()));
    QStringList lines;
    for (const RecordedPassing &passing : m_tally.lastPassings())
        lines << RaceTally::line(passing);
    // The text is replaced only when it differs, so an unchanged list keeps its scroll position
    // and selection and is not redrawn.
    if (m_last->toPlainText() != lines.join(u'\n'))
        m_last->setPlainText(lines.join(u'\n'));
}
