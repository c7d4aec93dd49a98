#pragma once

#include "core/DatabaseError.h"
#include "core/DialogService.h"

#include <exception>
#include <utility>

// The one place where a handler's failure ends: a failing statement (or any
// other error) stops the handler's work there and the application's general
// error display shows its text. Returns false when the work failed.
template<class Work>
bool runHandler(DialogService &dialogs, Work &&work)
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const DatabaseError &e) {
        dialogs.error(e.message());
    } catch (const std::exception &e) {
        dialogs.error(QString::fromUtf8(e.what()));
    }
    return false;
}
