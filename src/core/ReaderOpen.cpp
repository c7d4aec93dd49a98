/*
 * Checks whether the reader is open and, if so, tells the operator once and refuses the change.
 */
#include "core/ReaderOpen.h"

#include "core/DialogService.h"

bool refusedWhileReaderOpen(const ReaderOpen &readerOpen, DialogService &dialogs)
{
    if (!readerOpen())
        return false;
    dialogs.information(ReaderOpenRefusal);
    return true;
}
