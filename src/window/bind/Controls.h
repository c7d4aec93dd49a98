#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>

// A control of the main window by its objectName. A binder that cannot find
// its control is a wiring fault of the window, reported at once at start-up.
template<class T>
T &control(QObject &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        throw std::logic_error(std::string("main window control missing: ") + name);
    return *found;
}
