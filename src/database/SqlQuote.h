#pragma once

#include <QString>

// Escapes a text value for splicing between single quotes in a MariaDB
// statement. Ordinary values come back unchanged, so the statement text (and the
// event log that records it) stays as the station has always built it; a quote,
// backslash or control character can no longer end the literal early.
QString sqlText(const QString &value);
