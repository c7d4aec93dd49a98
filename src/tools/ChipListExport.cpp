/*
 * Exports the tagid_zek chip list either as a CP932 text file or as a new xlsx workbook. A click
 * calls start, which runs the list statement through the database's background runner; the answer
 * becomes ChipListRow values handed to write, which does the file work on a QThread held in
 * m_writer. The thread posts progress and its outcome back to this object as queued calls, so
 * written and fail run on the object's own thread. Both clear m_busy, which keeps a second export
 * from starting while one runs.
 */
#include "tools/ChipListExport.h"

#include "core/Cp932.h"
#include "core/DatabaseError.h"
#include "core/DialogService.h"
#include "database/TDM1.h"
#include "tools/DocumentOpener.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <xlsxwriter.h>

#include <memory>

namespace {

ExportError exportError(const QString &text)
{
    return ExportError(text.toStdString());
}

struct WorkbookCloser
{
    // Lets unique_ptr close the workbook on any early exit; workbook_close also writes and frees
    // it.
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

void check(lxw_error error, const QString &path)
{
    if (error != LXW_NO_ERROR)
        throw exportError(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(lxw_strerror(error))));
}

// The chip list in ascending registration number.
const QStringList &listStatement()
{
    static const QStringList lines{QStringLiteral("select tagname,id,zek,num from tagid_zek"),
                                   QStringLiteral("order by num")};
    return lines;
}

// Rows written between two reports of progress.
constexpr int ProgressStep = 1000;

} // namespace

ChipListExport::ChipListExport(TDM1 &dm, DialogService &dialogs, QString workbookFolder,
                               DocumentOpener *opener, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_dialogs(dialogs)
    , m_workbookFolder(std::move(workbookFolder))
    , m_opener(opener)
{
}

ChipListExport::~ChipListExport()
{
    // The writer reports back to this object: it ends first.
    if (m_writer)
        m_writer->wait();
}

QByteArray ChipListExport::textFile(const QList<ChipListRow> &rows)
{
    QString text;
    // For example tagname A1, id 0123 and zek 45 give "A1,0123,45,1,\r\n".
    for (const ChipListRow &row : rows)
        text += row.tagname + QLatin1Char(',') + row.id + QLatin1Char(',') + row.zek + QLatin1String(",1,\r\n");
    // Shift-JIS with the Windows extensions, as the list's values are stored.
    return toCp932(text);
}

void ChipListExport::CuteButton5Click()
{
    // m_busy is set in start and cleared only in written or fail.
    if (m_busy)
        return;
    const QString fileName = m_dialogs.saveFileName(QStringLiteral("SD1"));
    if (fileName.isEmpty())
        return;
    start(Kind::Text, fileName);
}

void ChipListExport::start(Kind kind, const QString &path)
{
    m_busy = true;
    // A total of 0 marks the reading phase, before the row count is known.
    emit progress(0, 0);
    QString sql;
    for (const QString &line : listStatement())
        sql += line + QLatin1String("\r\n");
    m_dm.background().run(
        QStringLiteral("chip list export"), sql, this,
        [this, kind, path](const OdbcConnection::Result &result) {
            // Finds a result column by name, ignoring case; -1 when absent, which ends the export
            // through fail with its own message.
            const auto column = [&result](const char *name) {
                for (int i = 0; i < result.columns.size(); ++i)
                    if (result.columns[i].compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                        return i;
                return -1;
            };
            const int tagname = column("tagname"), id = column("id"), zek = column("zek");
            if (tagname < 0 || id < 0 || zek < 0)
                return fail(QStringLiteral("tagid_zek: tagname, id or zek not found"));
            QList<ChipListRow> rows;
            rows.reserve(result.rows.size());
            for (const auto &row : result.rows)
                rows.append({row[tagname].toString(), row[id].toString(), row[zek].toString()});
            write(kind, path, std::move(rows));
        },
        [this](const QString &error) { fail(error); });
}

void ChipListExport::write(Kind kind, const QString &path, QList<ChipListRow> rows)
{
    const int total = int(rows.size());
    emit progress(0, total);
    // Joins the previous writer before m_writer is reset, since a QThread must not be destroyed
    // while it still runs.
    if (m_writer)
        m_writer->wait(); // the last writer has reported already; its thread is ending
    // The thread owns its copies of rows and path; it reaches this object only through the queued
    // invokeMethod calls.
    m_writer.reset(QThread::create([this, kind, path, total, rows = std::move(rows)] {
        QString error;
        try {
            if (kind == Kind::Text) {
                const QByteArray bytes = textFile(rows);
                // Written aside and put in place whole: a failed write leaves the old file as it was.
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                    throw exportError(QStringLiteral("%1: %2").arg(path, file.errorString()));
            } else {
                // Progress from inside writeWorkbook is posted as a queued call, so the signal is
                // emitted on this object's thread, not the writer's.
                writeWorkbook(path, rows, [this, total](int done) {
                    QMetaObject::invokeMethod(
                        this, [this, done, total] { emit progress(done, total); }, Qt::QueuedConnection);
                });
            }
        } catch (const std::exception &e) {
            // Any std::exception, ExportError or the encoder's, becomes the error text; an empty
            // text means success.
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, kind, path, error] { written(kind, path, error); }, Qt::QueuedConnection);
    }));
    m_writer->start();
}

void ChipListExport::written(Kind kind, const QString &path, const QString &error)
{
    m_busy = false;
    emit finished();
    if (!error.isEmpty()) {
        m_dialogs.error(error);
        return;
    }
    // A text export that succeeded ends without a message.
    if (kind == Kind::Text)
        return;
    // The opener's callback captures the dialog service, not this.
    DialogService &dialogs = m_dialogs;
    if (!m_opener) {
        dialogs.information(closingMessage(path));
        return;
    }
    // A failure to open is reported first; the closing message follows in both cases.
    m_opener->open(path, [&dialogs, path](const QString &failure) {
        if (!failure.isEmpty())
            dialogs.error(
                QStringLiteral("ワークブックを開くことができません。ファイルは保存されています。\n%1\n%2")
                    .arg(QDir::toNativeSeparators(path), failure));
        dialogs.information(closingMessage(path));
    });
}

void ChipListExport::fail(const QString &text)
{
    m_busy = false;
    emit finished();
    m_dialogs.error(text);
}

void ChipListExport::writeWorkbook(const QString &path, const QList<ChipListRow> &rows,
                                   const std::function<void(int rowsWritten)> &rowsWritten)
{
    // Written under a name of its own and renamed when complete, so that no
    // half-written workbook is ever left under the final name.
    const QString partial = path + QStringLiteral(".part");
    // A leftover partial file from an earlier run is removed before workbook_new writes under that
    // name.
    QFile::remove(partial);
    // encodeName gives the name in the local 8-bit encoding the C library takes.
    const QByteArray partialName = QFile::encodeName(partial);
    try {
        std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new(partialName.constData()));
        if (!workbook)
            throw exportError(QStringLiteral("%1: cannot create the workbook").arg(path));
        lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), nullptr);
        lxw_format *text = workbook_add_format(workbook.get());
        if (!sheet || !text)
            throw exportError(QStringLiteral("%1: cannot create the workbook").arg(path));
        // Text format "@" (Excel's built-in format 49), so that chips and bibs
        // keep their leading zeros.
        format_set_num_format_index(text, 49);
        // Columns 0 to 3, A to D, get the default width and the text format.
        check(worksheet_set_column(sheet, 0, 3, LXW_DEF_COL_WIDTH, text), path);

        const auto put = [&](lxw_row_t row, lxw_col_t column, const QString &value) {
            check(worksheet_write_string(sheet, row, column, value.toUtf8().constData(), text), path);
        };
        lxw_row_t row = 0;
        QString previousChip;
        for (const ChipListRow &chip : rows) {
            put(row, 0, chip.tagname);
            // Only adjacent rows are compared: chips 7, 7, 8 in that order give a full row, a row
            // with its first cell only, then a full row.
            if (chip.id != previousChip) {
                put(row, 1, chip.id);
                put(row, 2, chip.zek);
                put(row, 3, QStringLiteral("1"));
            }
            previousChip = chip.id;
            // The count is taken after each row: with 2500 rows the callback hears 1000 and 2000,
            // and hears the total only when it is a multiple of 1000.
            if (++row % ProgressStep == 0 && rowsWritten)
                rowsWritten(int(row));
        }
        // release() hands the workbook to this workbook_close, so the closer does not close it
        // again and the close's own error is checked.
        check(workbook_close(workbook.release()), path);
    } catch (...) {
        // Any failure, the close's included, removes the partial file before rethrowing.
        QFile::remove(partial);
        throw;
    }
    // QFile::rename does not replace an existing file, so the old one is removed first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw exportError(QStringLiteral("%1: cannot write the workbook").arg(path));
    }
}

QString ChipListExport::newWorkbookPath() const
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_workbookFolder))
        throw exportError(QStringLiteral("%1: cannot create the folder").arg(m_workbookFolder));
    const QString stem = QDir(m_workbookFolder).filePath(
        QStringLiteral("chips-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".xlsx");
    // Every export is a new workbook, also two in the same second.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("-%1.xlsx").arg(n);
    return path;
}

QString ChipListExport::closingMessage(const QString &path)
{
    return QStringLiteral("エクセルデータ作成が終了しました。\n") + QDir::toNativeSeparators(path);
}

QString ChipListExport::CuteButton7Click()
{
    if (m_busy)
        return {};
    // An ExportError thrown here leaves m_busy unset, so no export counts as under way.
    const QString path = newWorkbookPath();
    start(Kind::Workbook, path);
    return path;
}
