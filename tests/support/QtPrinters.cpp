#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

void PrintTo(const QString& text, std::ostream* os)
{
    // As GoogleTest prints a std::string: quoted, with unprintable bytes escaped.
    *os << ::testing::PrintToString(text.toStdString());
}

void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{";
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i == 0 ? " " : ", ");
        PrintTo(list.at(i), os);
    }
    *os << (list.isEmpty() ? "}" : " }");
}
