// Failed comparisons show Qt strings as text.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A null string and an empty list still print visibly, as a pair of quotes or braces, and quotes
// and line breaks inside a string are escaped.
TEST(QtPrinters, StringsPrintAsQuotedText)
{
    EXPECT_EQ(::testing::PrintToString(QStringLiteral("Yes")), "\"Yes\"");
    EXPECT_EQ(::testing::PrintToString(QString()), "\"\"");
    EXPECT_EQ(::testing::PrintToString(QStringLiteral("a\"b\n")), "\"a\\\"b\\n\"");
    EXPECT_EQ(::testing::PrintToString(QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}),
              "{ \"OK\", \"Cancel\" }");
    EXPECT_EQ(::testing::PrintToString(QStringList()), "{}");
}

} // namespace
