#pragma once

#include <QString>

class TDM1;

// Class code of a class name from the class master, 0 when no class has that
// name. Database errors pass to the caller.
int ClassCodeOf(TDM1 &dm, const QString &name);
