#pragma once

#include <QString>

// Every message box of the station goes through one dialog service: the
// windows show real boxes, headless and scripted runs print the text and answer
// from the script, tests record and answer. Core code only ever calls this.
class DialogService
{
public:
    virtual ~DialogService() = default;

    // A modal message with an OK button.
    virtual void information(const QString &text) = 0;
    // The answer a question's box offers first (Enter answers it).
    enum class Preset { Yes, No };
    // A Yes/No question; true for Yes.
    virtual bool confirm(const QString &caption, const QString &text, Preset preset = Preset::Yes) = 0;
    // The application's general error display.
    virtual void error(const QString &text) = 0;
    // A save-file dialog (dialog: its name, such as "SD1"): the chosen file
    // name, or an empty text when the operator cancels.
    virtual QString saveFileName(const QString &dialog) = 0;
};
