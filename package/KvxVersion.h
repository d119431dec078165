// Text forms of a version byte: the major number in the high four bits, the
// minor number in the low four, shown as "major.minor" in decimal.
#ifndef KVXVERSION_H
#define KVXVERSION_H

#include <QString>
#include <QtGlobal>

// The byte that means "no valid version" (package, component or device).
constexpr quint8 kNoVersion = 255;

// "1.5" for 0x15, "1.10" for 0x1A, "15.15" for 0xFF. No leading zeros.
QString formatVersion(quint8 version);

// Accepts "X.Y" with X and Y decimal numbers from 0 to 15 ("1.10" is 0x1A), or
// a byte in hexadecimal as "0xHH" ("0x1A", "0X1a"; one or two hex digits).
// Surrounding white space is ignored; anything else is refused. On success
// stores the byte in *out (when out is not null) and returns true; on failure
// leaves *out untouched. 0xFF ("15.15") parses like any other byte: callers
// that must not produce "no version" check for kNoVersion themselves.
bool parseVersion(const QString& text, quint8* out);

#endif
