/*
 * Shows the texts of a StationStatus in four visible lines of plain text, colours the lines whose
 * state is failing, and beeps again and again while the reader is lost. The constructor builds the
 * lines and the alarm timer. bind then connects the status's two signals and draws the status
 * once. Every later change redraws all lines from the status.
 */
#include "window/StatusStrip.h"

#include "station/StationStatus.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *line(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAutoFillBackground(true);
    label->setTextFormat(Qt::PlainText);
    // A long line is cut at the window's edge, never wrapped into the next.
    label->setMinimumWidth(1);
    return label;
}

void mark(QLabel *label, bool alert)
{
    // Each call starts again from the parent's palette, so a label that leaves the alert state
    // gets its normal colours back instead of keeping the red.
    QPalette palette = label->parentWidget()->palette();
    if (alert) {
        palette.setColor(QPalette::Window, QColor(0xc6, 0x28, 0x28));
        palette.setColor(QPalette::WindowText, Qt::white);
    }
    label->setPalette(palette);
}

} // namespace

StatusStrip::StatusStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("StatusStrip"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(4, 2, 4, 2);
    lines->setSpacing(1);
    m_reader = line(this, "lStatReader");
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(m_reader, 1);
    m_sound = new QCheckBox(QStringLiteral("警告音"), this);
    m_sound->setObjectName(QStringLiteral("CkBsound"));
    top->addWidget(m_sound);
    m_raceView = new QPushButton(QStringLiteral("レース表示"), this);
    m_raceView->setObjectName(QStringLiteral("bRaceView"));
    top->addWidget(m_raceView);
    lines->addLayout(top);
    m_database = line(this, "lStatDb");
    m_output = line(this, "lStatOutput");
    m_log = line(this, "lStatLog");
    m_line = line(this, "lStatLine");
    m_line->hide();
    lines->addWidget(m_database);
    lines->addWidget(m_output);
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    bottom->addWidget(m_log, 1);
    bottom->addWidget(m_line);
    lines->addLayout(bottom);

    // While the reader stays lost the alarm repeats, as long as the box is ticked.
    m_alarm.setInterval(3000);
    connect(&m_alarm, &QTimer::timeout, this, &StatusStrip::alarm);
}

void StatusStrip::bind(StationStatus &status)
{
    connect(&status, &StationStatus::changed, this, [this, &status] { show(status); });
    connect(&status, &StationStatus::readerLostChanged, this, [this](bool lost) {
        if (lost) {
            // Sounds at once on the loss instead of waiting out the first 3 s interval; the timer
            // then repeats it until the reader is back.
            alarm();
            m_alarm.start();
        } else {
            m_alarm.stop();
        }
    });
    // Drawn once here, so the strip shows the present state before any change arrives.
    show(status);
}

void StatusStrip::show(StationStatus &status)
{
    const auto set = [](QLabel *label, const QString &text, bool alert) {
        label->setText(text);
        // The tooltip holds the whole text, since the label itself may be cut at the window's
        // edge.
        label->setToolTip(text);
        mark(label, alert);
    };
    set(m_reader, status.readerText(), status.readerLost());
    set(m_database, status.databaseText(), status.databaseFailing());
    set(m_output, status.outputText(), false);
    set(m_log, status.logText(), status.logFailing());
    set(m_line, status.lineText(), status.lineFailing());
    m_line->setVisible(status.lineShown());
}

void StatusStrip::alarm()
{
    if (!m_sound->isChecked())
        return;
    // Counted only when a beep is really sounded; with the box unticked the timer keeps running
    // but nothing is counted.
    ++m_beeps;
    QApplication::beep();
}
