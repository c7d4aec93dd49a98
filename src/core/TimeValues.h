#pragma once
// Time values of the station and their text forms:
//  - ReaderTime: milliseconds since local midnight (the tag reader's clock);
//  - TimeText: "hh:mm:ss.ffff", 13 characters, written into rows and timer lines;
//  - TimeValue: ten-thousandths of a second, for differences.
// The odd results for negative and out-of-range values are deliberate: other
// programs of the timing system read these texts, so they must stay exactly as
// they have always been written.

#include <QString>

#include <stdexcept>

// A time text that looks like a time but does not convert (non-numeric fraction,
// value beyond 32 bits).
class ConversionError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "hh:mm:ss.fff0". Values above one day wrap; exactly 86400000 gives 24:00:00.0000.
// Negative values keep their signs in the fields: -1000 gives "00:00:-01.0000".
QString TimeText(qint32 ms);

// TimeValue of a TimeText with one to four decimals; 0 for a text of another shape
// (no point, five decimals, not 13 characters once padded to four decimals).
// Throws ConversionError for a non-numeric fraction or a value beyond 32 bits.
qint64 TimeTextValue(const QString &text);

// TimeValue as a right-aligned 13-character text with four decimals, the leading
// number without zeros: "      12.3456", "   1:00.0000", "10:00:00.0000".
QString ElapsedText(qint64 value);

// The folder path with the platform's separator at its end ("" gives the separator alone).
QString WithTrailingBackslash(const QString &path);

// Lenient readers of time texts with the TimeText layout, as found in rows written
// by other programs (fewer decimals or none). A missing or non-numeric field counts 0.
qint64 TimeTextToUnits(const QString &text); // ten-thousandths, up to four decimals used
qint64 StartTextToMs(const QString &text);   // milliseconds, up to three decimals used

// A minimum lap time "hh:mm:ss" with an optional point and one to three decimals,
// in milliseconds; 0 for any text not of that form.
qint64 MinLapToMs(const QString &text);
