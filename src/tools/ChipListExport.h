#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class DialogService;
class DocumentOpener;
class QThread;
class TDM1;

// A chip-list file that could not be written. Its text names the file.
class ExportError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One registered chip as both exports write it: registration number, chip,
// bib. The fourth value written is always "1".
struct ChipListRow
{
    QString tagname, id, zek;
};

// Export of the chip assignments (tagid_zek), in ascending registration
// number, as a comma-separated text file in Shift-JIS (code page 932) or as a
// new spreadsheet workbook that is then opened in the desktop's application.
//
// The workbook is the result: it is written to the workbook folder under a
// name of its own before anything tries to open it, and the operator is told
// where it is whether or not an application could open it.
//
// The list is read in the background (TDM1::background()) and written in a
// thread of its own, so that a long list never holds the window; progress()
// tells how far the writing is. One export runs at a time; a click meanwhile
// does nothing. Errors of the reading and the writing go to the dialog
// service when they happen.
class ChipListExport final : public QObject
{
    Q_OBJECT

public:
    // opener: nullptr in a headless run, where nothing is opened.
    ChipListExport(TDM1 &dm, DialogService &dialogs, QString workbookFolder, DocumentOpener *opener,
                   QObject *parent = nullptr);
    ~ChipListExport() override;

    // "Text": asks for the file in the save dialog SD1 (cancel does nothing),
    // then writes it, replacing a file of that name.
    void CuteButton5Click();

    // "Excel": starts a new workbook and returns its path; when it is written
    // it is opened, then "エクセルデータ作成が終了しました。" with the path is
    // said; an application that cannot open it is reported first. Throws
    // ExportError when the workbook folder cannot be made; nothing is left half
    // written on a later failure either.
    QString CuteButton7Click();

    bool busy() const { return m_busy; }

    // The text file's bytes: "tagname,id,zek,1," and CR LF per row.
    static QByteArray textFile(const QList<ChipListRow> &rows);
    // Writes the workbook: columns A to D in text format "@"; a row whose chip
    // is the previous row's has only its first cell. rowsWritten, when given,
    // is told the rows written now and then.
    static void writeWorkbook(const QString &path, const QList<ChipListRow> &rows,
                              const std::function<void(int rowsWritten)> &rowsWritten = {});

    static QString closingMessage(const QString &path);

signals:
    // An export is under way: rows of total written so far (0 while reading).
    void progress(int rows, int total);
    // The export ended, written or not.
    void finished();

private:
    enum class Kind { Text, Workbook };

    QString newWorkbookPath() const;
    void start(Kind kind, const QString &path);
    void write(Kind kind, const QString &path, QList<ChipListRow> rows);
    void written(Kind kind, const QString &path, const QString &error);
    void fail(const QString &text);

    TDM1 &m_dm;
    DialogService &m_dialogs;
    QString m_workbookFolder;
    DocumentOpener *m_opener;
    bool m_busy = false;
    std::unique_ptr<QThread> m_writer;
};
