// GoogleTest printers for Qt's strings, so that a failed comparison shows
// "Yes" instead of a dump of QChar objects. Every test file sees this header
// (the test suites include it on the command line), so all of them print a
// QString the same way.
#ifndef KALVIX_TEST_QTPRINTERS_H
#define KALVIX_TEST_QTPRINTERS_H

#if __has_include(<QString>)

#include <QString>
#include <QStringList>

#include <ostream>

// Found by argument-dependent lookup: QString lives in the global namespace.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);

#endif

#endif
