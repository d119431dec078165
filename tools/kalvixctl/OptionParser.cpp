/*
 * Parses a command's arguments into variables that the command owns. The Add calls register names
 * with a pointer to the target, then Parse walks the arguments once and stores through these
 * pointers. Parse keeps pointers into options_, so all Add calls must come before it: a later one
 * could move the options.
 */
#include "OptionParser.h"

#include <QRegularExpression>

namespace kalvixctl {

OptionParser::OptionParser(const QString& command) : command_(command) {}

void OptionParser::AddFlag(const QStringList& names, bool* set)
{
    options_.push_back(Option{names, set, nullptr});
}

void OptionParser::AddValue(const QStringList& names, QString* value)
{
    options_.push_back(Option{names, nullptr, value});
}

void OptionParser::AddList(const QStringList& names, QStringList* values)
{
    options_.push_back(Option{names, nullptr, nullptr, values});
}

void OptionParser::Store(const Option& option, const QString& value)
{
    // A list collects its values, while for a plain value the last one given wins.
    if (option.list)
        option.list->append(value);
    else
        *option.value = value;
}

const OptionParser::Option* OptionParser::Find(const QString& name) const
{
    for (const Option& option : options_) {
        if (option.names.contains(name))
            return &option;
    }
    return nullptr;
}

bool OptionParser::Given(const QString& name) const
{
    const Option* option = Find(name);
    for (const Option* given : given_) {
        // An unregistered name gives a null option, which must not count as given.
        if (given == option)
            return option != nullptr;
    }
    return false;
}

bool OptionParser::Parse(const QStringList& args)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            positional_ << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            help_ = true;
            return true;
        }
        // "--name=value" for a long option that takes a value.
        const int equals = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && equals > 0) {
            const Option* option = Find(arg.left(equals));
            // A flag takes no value: "--json=1" falls through, is looked up whole and is reported
            // as unexpected.
            if (option && !option->flag) {
                Store(*option, arg.mid(equals + 1));
                given_.push_back(option);
                continue;
            }
        }
        const Option* option = Find(arg);
        if (!option) {
            error_ = QStringLiteral("%1: unexpected argument '%2'").arg(command_, arg);
            return false;
        }
        given_.push_back(option);
        if (option->flag) {
            *option->flag = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error_ = QStringLiteral("%1: %2 needs a value").arg(command_, arg);
            return false;
        }
        // The next argument is taken whatever it looks like, so "--last --json" stores "--json" as
        // the value. The increment keeps it from being parsed again.
        Store(*option, args.at(++i));
    }
    return true;
}

bool ParseByteSize(const QString& text, quint64& bytes)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)([KMG]?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const quint64 value = match.captured(1).toULongLong(&ok);
    if (!ok)
        return false;
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == QLatin1String("K")   ? 10
                      : unit == QLatin1String("M") ? 20
                      : unit == QLatin1String("G") ? 30
                                                   : 0;
    // Checked before shifting, since bits shifted out would be lost silently. For G the largest
    // value is 2^34 - 1. With "256K", 256 shifted by 10 gives 262144. bytes is left untouched on
    // failure.
    if (value > (~quint64(0) >> shift))
        return false;
    bytes = value << shift;
    return true;
}

} // namespace kalvixctl
