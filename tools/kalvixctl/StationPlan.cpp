/*
 * Turns a JSON plan into entries that say which package goes into which unit, and opens the
 * packages those entries name. LoadStationPlan reads the text, Reader builds a tree of Nodes that
 * remember their lines, and Checker walks that tree, filling the StationPlan and adding problems
 * to a caller's error list. Reading stops at the first syntax error, while errors of content are
 * collected so that one run can report several. Match then picks the entry for a unit, and
 * OpenStationPackages compares the opened files with the hash and signer the entries pin. Both
 * loading steps judge success by whether the error list grew.
 */
#include "StationPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>
#include <vector>

#include "DeviceSelection.h"
#include "FileOwnership.h"
#include "FleetRun.h"
#include "PackageSource.h"
#include "cJournalRecord.h"
#include "cKvxPackage.h"
#include "cPackageCheck.h"
#include "cPackageTrust.h"
#include "cWritePlan.h"

namespace kalvixctl {

namespace {

// The largest plan read: a plan lists units, not firmware.
const qint64 kMaxPlanBytes = 4 * 1024 * 1024;
// Objects and arrays nested deeper than this are refused (the plan needs 3).
const int kMaxDepth = 32;

// A JSON value with the line it starts on, and the line of each member's key.
struct Node
{
    enum Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    } type = Null;
    int line = 0;
    bool boolean = false;
    double number = 0;
    QString string;
    std::vector<Node> items;
    std::vector<std::pair<QString, Node>> members; // in the file's order
    // Runs parallel to members: keyLines[i] is the line of the key of members[i]. ObjectValue
    // pushes to both together, and KnownKeys relies on the equal indexes.
    std::vector<int> keyLines;

    // Returns null for an absent key, and also for a node that is no object, since its members are
    // empty. The pointer goes into members and lasts only while that vector is unchanged.
    const Node* Member(const QString& key) const
    {
        for (const auto& member : members) {
            if (member.first == key)
                return &member.second;
        }
        return nullptr;
    }
};

// A JSON reader (RFC 8259) that keeps lines, so that every error of a plan
// can name its line, and that refuses a key given twice in one object
// (which QJsonDocument would silently keep once).
class Reader
{
public:
    explicit Reader(const QByteArray& text) : text_(text) {}

    // Writes error and line only on failure. The line is the one the reader had reached, which
    // inside a long object can be later than the line where the object starts.
    bool Parse(Node& root, QString& error, int& line)
    {
        SkipSpace();
        if (!Value(root, 0) || (SkipSpace(), pos_ != text_.size() && Fail("text after the plan's object"))) {
            error = error_;
            line = line_;
            return false;
        }
        return true;
    }

private:
    // Keeps the first message, the one nearest the cause, and returns false so that callers can
    // report and leave in one statement.
    bool Fail(const QString& what)
    {
        if (error_.isEmpty())
            error_ = what;
        return false;
    }
    // Gives a zero byte at the end of the text, so callers need no bounds check of their own. A
    // real zero byte looks the same; NumberValue tells the two apart by position.
    char Peek() const { return pos_ < text_.size() ? text_.at(pos_) : '\0'; }
    // The one place that counts lines. That suffices because StringValue refuses a raw newline, so
    // a newline can be passed only between tokens.
    void SkipSpace()
    {
        while (pos_ < text_.size()) {
            const char c = text_.at(pos_);
            if (c == '\n')
                ++line_;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++pos_;
        }
    }
    bool Literal(const char* word)
    {
        const QByteArray expected(word);
        if (text_.mid(pos_, expected.size()) != expected)
            return Fail(QStringLiteral("not JSON here"));
        pos_ += expected.size();
        return true;
    }
    // Expects pos_ on the first character of the value, with space already skipped. The root has
    // depth 0 and each item or member value is one deeper, so depth 32 is read and 33 is refused;
    // this bounds the recursion through ArrayValue and ObjectValue.
    bool Value(Node& node, int depth)
    {
        node.line = line_;
        if (depth > kMaxDepth)
            return Fail(QStringLiteral("nested too deeply"));
        switch (Peek()) {
        case '{':
            return ObjectValue(node, depth);
        case '[':
            return ArrayValue(node, depth);
        case '"':
            node.type = Node::String;
            return StringValue(node.string);
        case 't':
            node.type = Node::Bool;
            node.boolean = true;
            return Literal("true");
        case 'f':
            node.type = Node::Bool;
            return Literal("false");
        // The type stays at its default, Null, because callers pass a fresh node. In the same way
        // the case for false leaves boolean at its default.
        case 'n':
            return Literal("null");
        default:
            return NumberValue(node);
        }
    }
    bool NumberValue(Node& node)
    {
        // Anchored at the start only, so it takes the longest number found there and leaves the
        // rest to the caller. In an array, 01 is read as 0, and the remaining 1 then fails because
        // a comma or bracket is expected.
        static const QRegularExpression number(
            QStringLiteral("\\A-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?"));
        // Latin-1 maps one byte to one character, so the matched length can be added to the byte
        // position below.
        const QRegularExpressionMatch match = number.match(QString::fromLatin1(text_.mid(pos_, 64)));
        if (!match.hasMatch())
            return Fail(text_.size() == pos_ ? QStringLiteral("the text ends before the plan does")
                                             : QStringLiteral("not JSON here"));
        node.type = Node::Number;
        node.number = match.captured(0).toDouble();
        pos_ += match.capturedLength(0);
        return true;
    }
    // Expects pos_ on the opening quote, which both callers have checked. Bytes are gathered first
    // and decoded once at the closing quote, so a character of several bytes is never decoded in
    // pieces. On failure, out is left untouched.
    bool StringValue(QString& out)
    {
        ++pos_; // the opening quote
        QByteArray bytes;
        while (pos_ < text_.size()) {
            const char c = text_.at(pos_++);
            if (c == '"') {
                // Invalid UTF-8 is refused rather than replaced: a path or a
                // key is compared as given.
                QString decoded = QString::fromUtf8(bytes);
                if (decoded.contains(QChar::ReplacementCharacter) && !bytes.contains("\xef\xbf\xbd"))
                    return Fail(QStringLiteral("a string that is not UTF-8"));
                out = decoded;
                return true;
            }
            if (uchar(c) < 0x20)
                return Fail(c == '\n' ? QStringLiteral("a string that runs past its line")
                                      : QStringLiteral("a control character in a string"));
            if (c != '\\') {
                bytes += c;
                continue;
            }
            // If the text ends right after the backslash, Peek gives a zero byte, which falls to
            // the default case and is refused as a bad escape.
            const char e = Peek();
            ++pos_;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                bytes += e;
                break;
            case 'b':
                bytes += '\b';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'u': {
                bool ok = false;
                uint code = QString::fromLatin1(text_.mid(pos_, 4)).toUInt(&ok, 16);
                if (!ok || text_.mid(pos_, 4).size() != 4)
                    return Fail(QStringLiteral("a bad \\u escape"));
                pos_ += 4;
                if (code >= 0xD800 && code < 0xDC00 && text_.mid(pos_, 2) == "\\u") {
                    const uint low = QString::fromLatin1(text_.mid(pos_ + 2, 4)).toUInt(&ok, 16);
                    if (ok && low >= 0xDC00 && low < 0xE000) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        pos_ += 6;
                    }
                }
                // Catches a high surrogate without a valid low one after it, as well as a low one
                // standing first. A joined pair is at least 0x10000 and passes.
                if (code >= 0xD800 && code < 0xE000)
                    return Fail(QStringLiteral("a lone surrogate in a \\u escape"));
                const char32_t one = char32_t(code);
                // Added as UTF-8 because the other bytes of the string are UTF-8 too, and the
                // whole is decoded together at the closing quote.
                bytes += QString::fromUcs4(&one, 1).toUtf8();
                break;
            }
            default:
                return Fail(QStringLiteral("a bad escape in a string"));
            }
        }
        return Fail(QStringLiteral("a string that is not closed"));
    }
    bool ArrayValue(Node& node, int depth)
    {
        node.type = Node::Array;
        ++pos_;
        SkipSpace();
        // The empty array is settled before the loop, because the loop demands a value after the
        // bracket and after each comma. So [1,] is refused: Value finds the closing bracket where
        // a value must start.
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // The item is parsed in place. The reference from back() stays valid during the
            // recursion, since deeper calls grow the item's own vectors and not this one.
            node.items.emplace_back();
            if (!Value(node.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail(QStringLiteral("',' or ']' expected"));
        }
    }
    bool ObjectValue(Node& node, int depth)
    {
        node.type = Node::Object;
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '"')
                return Fail(QStringLiteral("a key in quotes expected"));
            // Taken before the key is read, because the value may start on a later line, and an
            // unknown key should be reported where the key stands.
            const int keyLine = line_;
            QString key;
            if (!StringValue(key))
                return false;
            if (node.Member(key))
                return Fail(QStringLiteral("the key '%1' given twice").arg(key));
            SkipSpace();
            if (Peek() != ':')
                return Fail(QStringLiteral("':' expected after '%1'").arg(key));
            ++pos_;
            SkipSpace();
            Node value;
            if (!Value(value, depth + 1))
                return false;
            node.members.emplace_back(key, std::move(value));
            node.keyLines.push_back(keyLine);
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail(QStringLiteral("',' or '}' expected"));
        }
    }

    // A reference, not a copy: the bytes passed to the constructor must outlive the reader.
    const QByteArray& text_;
    int pos_ = 0;
    int line_ = 1;
    QString error_;
};

class Checker
{
public:
    Checker(StationPlan& plan, QStringList& errors) : plan_(plan), errors_(errors) {}

    void Error(int line, const QString& what)
    {
        errors_ << QStringLiteral("%1:%2: %3").arg(plan_.path).arg(line).arg(what);
    }

    // Every key of node must be one of known.
    void KnownKeys(const Node& node, const QStringList& known, const QString& where)
    {
        for (size_t i = 0; i < node.members.size(); ++i) {
            if (!known.contains(node.members[i].first))
                Error(node.keyLines[i],
                      QStringLiteral("unknown key '%1' in %2 (known: %3)")
                          .arg(node.members[i].first, where, known.join(QStringLiteral(", "))));
        }
    }

    // A missing node returns false without a message, leaving the caller to decide whether the key
    // was required. A node that is present but wrong is reported here, and out keeps its old
    // value. A true result therefore also means that node is not null.
    bool Text(const Node* node, const QString& key, QString& out)
    {
        if (!node)
            return false;
        if (node->type != Node::String || node->string.isEmpty()) {
            Error(node->line, QStringLiteral("'%1' must be a non-empty string").arg(key));
            return false;
        }
        out = node->string;
        return true;
    }

    void Package(const Node* node, StationPackage& package, const QString& where)
    {
        if (!node || node->type != Node::Object) {
            Error(node ? node->line : 0, QStringLiteral("%1: 'package' must be an object").arg(where));
            return;
        }
        package.line = node->line;
        KnownKeys(*node, {QStringLiteral("path"), QStringLiteral("sha256"), QStringLiteral("signer")},
                  QStringLiteral("a package"));
        const Node* path = node->Member(QStringLiteral("path"));
        if (!path)
            Error(node->line, QStringLiteral("%1: the package has no 'path'").arg(where));
        else
            Text(path, QStringLiteral("path"), package.path);
        const Node* sha = node->Member(QStringLiteral("sha256"));
        if (Text(sha, QStringLiteral("sha256"), package.sha256)) {
            // Ends with \z rather than $, which would also accept a newline after the 64 digits.
            // The digest is then lower-cased, because OpenStationPackages compares it exactly.
            static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
            if (!hex.match(package.sha256).hasMatch())
                Error(sha->line,
                      QStringLiteral("'sha256' must be 64 hexadecimal digits, not '%1'").arg(package.sha256));
            package.sha256 = package.sha256.toLower();
        }
        const Node* signer = node->Member(QStringLiteral("signer"));
        if (Text(signer, QStringLiteral("signer"), package.signer)) {
            static const QRegularExpression keyId(QStringLiteral("\\A[0-9a-fA-F]{16}\\z"));
            if (!keyId.match(package.signer).hasMatch())
                Error(signer->line,
                      QStringLiteral("'signer' must be a key id of 16 hexadecimal digits, not '%1'")
                          .arg(package.signer));
            package.signer = package.signer.toUpper();
        }
        // Tests whether the keys are present, not whether their values are good: a malformed one
        // has been reported above and would otherwise be reported twice.
        if (!sha && !signer)
            Error(node->line,
                  QStringLiteral("%1: the package needs 'sha256' or 'signer' (or both), so that the "
                                 "plan pins what is written")
                      .arg(where));
        // A relative path starts from the plan's directory, not the working directory: ../pkg/a in
        // /srv/plans/p.json becomes /srv/pkg/a. Cleaning the path lets different spellings share
        // one key in the map of opened packages. Without a path, file stays empty and
        // OpenStationPackages skips the entry.
        if (!package.path.isEmpty())
            package.file =
                QDir::cleanPath(QFileInfo(plan_.path).absoluteDir().absoluteFilePath(package.path));
    }

    // One entry of "units" (listed) or the default object.
    void Entry(const Node& node, StationEntry& entry, bool listed)
    {
        const QString where = listed ? QStringLiteral("unit") : QStringLiteral("the default");
        entry.line = node.line;
        // The default object applies to units that no entry matches, so 'address' and 'name' are
        // accepted only in listed units.
        QStringList known{QStringLiteral("package"), QStringLiteral("reset")};
        if (listed)
            known = QStringList{QStringLiteral("address"), QStringLiteral("name")} + known;
        KnownKeys(node, known, listed ? QStringLiteral("a unit") : QStringLiteral("the default"));
        if (listed) {
            const Node* address = node.Member(QStringLiteral("address"));
            const Node* name = node.Member(QStringLiteral("name"));
            if (address && name)
                Error(node.line, QStringLiteral("a unit has 'address' or 'name', not both"));
            else if (!address && !name)
                Error(node.line, QStringLiteral("a unit needs 'address' (its hardware address) or 'name' (a "
                                                "pattern of its name)"));
            QString text;
            if (Text(address, QStringLiteral("address"), text)) {
                // An empty result marks text that is no address. The entry then keeps an empty
                // address, which the duplicate check and Match both pass over.
                entry.address = NormalMac(text);
                if (entry.address.isEmpty())
                    Error(address->line,
                          QStringLiteral("'%1' is no hardware address (aa:bb:cc:dd:ee:ff)").arg(text));
            }
            Text(name, QStringLiteral("name"), entry.namePattern);
        }
        if (const Node* package = node.Member(QStringLiteral("package")))
            Package(package, entry.package, where);
        else
            Error(node.line, QStringLiteral("%1 has no 'package'").arg(where));
        // Optional: without the key, entry.reset keeps its initial value. A value of the wrong
        // type is reported and then read as false, the default of Node::boolean.
        if (const Node* reset = node.Member(QStringLiteral("reset"))) {
            if (reset->type != Node::Bool)
                Error(reset->line, QStringLiteral("'reset' must be true or false"));
            entry.reset = reset->boolean;
        }
    }

    void Plan(const Node& root)
    {
        if (root.type != Node::Object) {
            Error(root.line, QStringLiteral("the plan must be a JSON object"));
            return;
        }
        KnownKeys(root, {QStringLiteral("default"), QStringLiteral("units")}, QStringLiteral("the plan"));
        const Node* fallback = root.Member(QStringLiteral("default"));
        if (!fallback) {
            Error(root.line,
                  QStringLiteral("the plan has no 'default' (\"refuse\", or an entry for the units "
                                 "it does not list)"));
        } else if (fallback->type == Node::String) {
            plan_.fallback.line = fallback->line;
            if (fallback->string == QLatin1String("refuse"))
                plan_.fallback.refuse = true;
            else
                Error(fallback->line, QStringLiteral("'default' must be \"refuse\" or an object, not \"%1\"")
                                          .arg(fallback->string));
        } else if (fallback->type == Node::Object) {
            Entry(*fallback, plan_.fallback, false);
        } else {
            Error(fallback->line, QStringLiteral("'default' must be \"refuse\" or an object"));
        }
        const Node* units = root.Member(QStringLiteral("units"));
        // A plan without 'units' is valid; its default then decides for whatever unit is asked
        // about.
        if (!units)
            return;
        if (units->type != Node::Array) {
            Error(units->line, QStringLiteral("'units' must be an array"));
            return;
        }
        // Maps each normalised address to the line that listed it first, for the message about a
        // duplicate. Overlapping name patterns are not refused, because Match settles them by
        // their order in the plan.
        std::map<QString, int> addresses;
        for (const Node& unit : units->items) {
            if (unit.type != Node::Object) {
                Error(unit.line, QStringLiteral("each of 'units' must be an object"));
                continue;
            }
            StationEntry entry;
            Entry(unit, entry, true);
            if (!entry.address.isEmpty()) {
                const auto known = addresses.find(entry.address);
                if (known != addresses.end())
                    Error(unit.line, QStringLiteral("the address %1 is listed already (line %2)")
                                         .arg(entry.address)
                                         .arg(known->second));
                else
                    addresses[entry.address] = unit.line;
            }
            plan_.entries.append(entry);
        }
    }

private:
    StationPlan& plan_;
    QStringList& errors_;
};

} // namespace

// Looks through the addresses of the whole list before trying a name pattern, so an address entry
// wins even over a pattern listed earlier. Among patterns the first match wins, and otherwise the
// fallback is returned, whose refuse flag the caller has to check. The reference points into this
// plan and lasts only while its entries are unchanged.
const StationEntry& StationPlan::Match(const QString& address, const QString& name) const
{
    const QString mac = NormalMac(address);
    for (const StationEntry& entry : entries) {
        // The test for an empty address matters: without it, a unit whose own address normalises
        // to nothing would match the first entry that has only a name.
        if (!entry.address.isEmpty() && entry.address == mac)
            return entry;
    }
    for (const StationEntry& entry : entries) {
        if (entry.namePattern.isEmpty())
            continue;
        // '*' any characters, '?' one; every other character stands for itself.
        QString expression = QRegularExpression::escape(entry.namePattern);
        // Escaping has put a backslash before the wildcards too, so it is the escaped forms that
        // are replaced. Hall.* becomes Hall\.\* and then Hall\..*, where the first dot is still
        // literal.
        expression.replace(QLatin1String("\\*"), QLatin1String(".*"))
            .replace(QLatin1String("\\?"), QLatin1String("."));
        // Anchored, so the whole name has to match: Hall? fits Hall1 but not Hall12. Upper and
        // lower case are distinct.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expression),
                                         QRegularExpression::DotMatchesEverythingOption);
        if (pattern.match(name).hasMatch())
            return entry;
    }
    return fallback;
}

bool LoadStationPlan(const QString& path, StationPlan& plan, QStringList& errors)
{
    plan = StationPlan();
    plan.path = path;
    // Run as root, a plan that another user could change is refused: whoever
    // writes it chooses which package goes into which unit. It is read
    // through the handle whose owners were checked.
    fileownership::Opened opened;
    QString reason;
    QByteArray text;
    // Asks for one byte beyond the limit, 4194305 in all, so that the size check below can tell a
    // plan of exactly 4194304 bytes from a larger one.
    if (!fileownership::open(path, fileownership::Kind::File, opened, reason) ||
        !opened.read(kMaxPlanBytes + 1, text, reason)) {
        errors << QStringLiteral("%1: cannot read the plan: %2").arg(path, reason);
        return false;
    }
    if (!opened.trusted(reason)) {
        errors << QStringLiteral("%1: the plan is refused: %2").arg(path, reason);
        return false;
    }
    if (text.size() > kMaxPlanBytes) {
        errors << QStringLiteral("%1: the plan is larger than %2 bytes").arg(path).arg(kMaxPlanBytes);
        return false;
    }
    Node root;
    QString error;
    int line = 0;
    if (!Reader(text).Parse(root, error, line)) {
        errors << QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(error);
        return false;
    }
    // The caller's list may already hold messages, so success means that this call added none, not
    // that the list is empty.
    const int before = errors.size();
    Checker(plan, errors).Plan(root);
    return errors.size() == before;
}

bool OpenStationPackages(const StationPlan& plan, const QStringList& trustedKeys,
                         std::map<QString, std::shared_ptr<OpenedStationPackage>>& opened,
                         QStringList& errors)
{
    // Pointers into the plan, which must not change during this call. A default that refuses has
    // no package to open and is left out.
    QList<const StationEntry*> entries;
    for (const StationEntry& entry : plan.entries)
        entries << &entry;
    if (!plan.fallback.refuse)
        entries << &plan.fallback;
    // Which files reset: their ConfLog is decoded too.
    std::set<QString> resetting;
    // Gathered from all entries before a file is opened, because a file is opened once, at the
    // first entry that names it. If that entry does not reset but a later one with the same file
    // does, the extra component must still be asked for.
    for (const StationEntry* entry : entries) {
        if (entry->reset)
            resetting.insert(entry->package.file);
    }
    const int before = errors.size();
    const auto where = [&plan](int line) {
        return plan.fromPackageOption ? QStringLiteral("station")
                                      : QStringLiteral("%1:%2").arg(plan.path).arg(line);
    };
    for (const StationEntry* entry : entries) {
        const StationPackage& wanted = entry->package;
        if (wanted.file.isEmpty())
            continue; // the plan's own error says why
        auto known = opened.find(wanted.file);
        if (known == opened.end()) {
            auto package = std::make_shared<OpenedStationPackage>();
            package->package.reset(new cKvxPackage);
            package->check.reset(new cPackageCheck);
            package->reset = resetting.count(wanted.file) > 0;
            std::vector<std::string> components = OperationComponents(cOperationKind::Update);
            if (package->reset)
                components.push_back(OperationComponents(cOperationKind::Reset).front());
            QString error;
            // The trust of the package is checked as update checks it.
            QStringList keys = trustedKeys;
            if (!OpenCheckedPackage(wanted.file, components, true, *package->package, *package->check,
                                    package->name, error, &keys, &package->signer)) {
                errors << QStringLiteral("%1: %2").arg(where(wanted.line), error);
                // The null entry records the failure, so that later entries naming the same file
                // are passed over instead of trying it again and repeating the message. Users of
                // the map have to expect null values.
                opened[wanted.file] = nullptr;
                continue;
            }
            const cJournalRecord::Package described = cJournalRecord::describe(*package->package);
            package->sha256 = described.sha256;
            // The key id is kept only for a verified signature. Otherwise it is empty, and an
            // entry that pins a signer fails the comparison below.
            const cPackageTrust trust = cPackageTrust::check(*package->package, trustedKeys);
            package->keyId = trust.status == cPackageTrust::Verified ? trust.keyId : QString();
            if (package->reset && cWritePlan::forReset(*package->package).empty())
                errors << QStringLiteral(
                              "%1: '%2' holds no ConfLog component, and an entry resets the settings "
                              "with it")
                              .arg(where(wanted.line), wanted.path);
            known = opened.emplace(wanted.file, package).first;
        }
        const std::shared_ptr<OpenedStationPackage>& package = known->second;
        if (!package)
            continue; // said already
        // Runs for each entry, also when the file was opened for an earlier one, because two
        // entries may pin the same file differently. An empty pin means the plan gave none, so it
        // is not compared.
        if (!wanted.sha256.isEmpty() && wanted.sha256 != package->sha256)
            errors << QStringLiteral("%1: '%2' has the SHA-256 %3, not the %4 the plan gives")
                          .arg(where(wanted.line), wanted.path, package->sha256, wanted.sha256);
        if (!wanted.signer.isEmpty() && wanted.signer.compare(package->keyId, Qt::CaseInsensitive) != 0)
            errors << QStringLiteral("%1: '%2' is not signed by trusted key %3, as the plan says (%4)")
                          .arg(where(wanted.line), wanted.path, wanted.signer, package->signer);
    }
    return errors.size() == before;
}

} // namespace kalvixctl
