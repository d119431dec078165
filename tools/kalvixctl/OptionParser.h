// OptionParser: the argument syntax every kalvixctl command shares. Flags
// ("--json"), options with a value ("-o OUT", "--output OUT" or
// "--output=OUT"), "-h"/"--help", "--" to end the options, and positional
// arguments ("-" alone is one). Commands check their positional arguments
// themselves.
#ifndef KALVIXCTL_OPTIONPARSER_H
#define KALVIXCTL_OPTIONPARSER_H

#include <QString>
#include <QStringList>

#include <vector>

namespace kalvixctl {

class OptionParser
{
public:
    // command names the command in error messages ("pack: ...").
    explicit OptionParser(const QString& command);

    // *set becomes true when one of names is given.
    void AddFlag(const QStringList& names, bool* set);
    // *value receives the value of the last of names given.
    void AddValue(const QStringList& names, QString* value);
    // *values receives the value of every one of names given, in order.
    void AddList(const QStringList& names, QStringList* values);

    // Parses args in order. False on an unknown option or a missing value,
    // with the reason in Error(). Stops at the first "-h" or "--help" and
    // returns true with HelpWanted() set.
    bool Parse(const QStringList& args);

    // Whether an option was given, named by any of its names.
    bool Given(const QString& name) const;
    bool HelpWanted() const { return help_; }
    const QString& Command() const { return command_; }
    const QStringList& Positional() const { return positional_; }
    const QString& Error() const { return error_; }

private:
    struct Option
    {
        QStringList names;
        bool* flag;
        QString* value;
        QStringList* list = nullptr;
    };
    const Option* Find(const QString& name) const;
    static void Store(const Option& option, const QString& value);

    QString command_;
    std::vector<Option> options_;
    std::vector<const Option*> given_;
    bool help_ = false;
    QStringList positional_;
    QString error_;
};

// A byte count: decimal digits, optionally followed by K, M or G (binary
// multiples, either case): "1048576", "256K", "64M", "1G". False when the text
// is anything else or the count does not fit 64 bits.
bool ParseByteSize(const QString& text, quint64& bytes);

} // namespace kalvixctl

#endif
