#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

class DialogService;
class DocumentOpener;
class TDM1;
class TQuery;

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
class ChipListExport final
{
public:
    // opener: nullptr in a headless run, where nothing is opened.
    ChipListExport(TDM1 &dm, DialogService &dialogs, QString workbookFolder, DocumentOpener *opener);

    // "Text": asks for the file in the save dialog SD1 (cancel does nothing)
    // and writes it, replacing a file of that name. Throws DatabaseError or
    // ExportError.
    void CuteButton5Click();

    // "Excel": writes a new workbook, opens it, then says
    // "エクセルデータ作成が終了しました。" with the workbook's path; an
    // application that cannot open it is reported first. Returns the path.
    // Throws DatabaseError or ExportError (nothing is left half written then).
    QString CuteButton7Click();

    // The rows of the chip list, read through q.
    static QList<ChipListRow> readRows(TQuery &q);
    // The text file's bytes: "tagname,id,zek,1," and CR LF per row.
    static QByteArray textFile(const QList<ChipListRow> &rows);
    // Writes the workbook: columns A to D in text format "@"; a row whose chip
    // is the previous row's has only its first cell.
    static void writeWorkbook(const QString &path, const QList<ChipListRow> &rows);

    static QString closingMessage(const QString &path);

private:
    QString newWorkbookPath() const;

    TDM1 &m_dm;
    DialogService &m_dialogs;
    QString m_workbookFolder;
    DocumentOpener *m_opener;
};
