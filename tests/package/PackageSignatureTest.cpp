// Package signatures in minisign's format: both directions against the
// minisign tool, the signature file's forms, the trusted-keys folder and
// encrypted secret keys.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

#include "PackageFixture.h"
#include "cKvxPackage.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cPublicKey.h"
#include "cSecretKey.h"
#include "cTrustedKeys.h"

namespace {

// The result of one run of the tool. A test that compares status with 0 also catches a tool that
// is missing, crashed or ran out of time, because status then keeps its -1.
struct ToolRun
{
    int status = -1;
    QByteArray out;
};

// Runs minisign with input on its standard input.
ToolRun minisign(const QStringList& args, const QByteArray& input = QByteArray())
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (program.isEmpty()) {
        // ADD_FAILURE marks the test as failed but does not leave it; the caller's check of status
        // does that.
        ADD_FAILURE() << "the minisign tool is not installed (scripts/install-deps installs it)";
        return ToolRun();
    }
    QProcess process;
    // Merged channels put the tool's error messages into out, where the assertions print them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.write(input);
    // End of input after the given bytes: a tool that asks for more gets end of file instead of
    // waiting for an answer.
    process.closeWriteChannel();
    ToolRun run;
    // The limit is two minutes. After a timeout or a crash the exit code means nothing, so it is
    // not read.
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.out = process.readAll();
    return run;
}

// An unreadable file gives the same empty array as an empty one, so callers check the size or the
// parse result afterwards.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder with a small valid package and a minisign key pair (unencrypted,
// minisign -W) made by the minisign tool.
class SignatureTest : public ::testing::Test
{
protected:
    // Runs anew for each test and each parameter case, so every one gets its own folder and key
    // pair. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The seed is fixed, so the package bytes are the same in each run. The body is mixed data
        // and not a stream, which is enough here: these tests open the package and check its
        // signature but read no component.
        packagePath = pkgtest::writeFile(
            dir.path(), QStringLiteral("kalvixupdate.cab"),
            pkgtest::scrambled(pkgtest::container(pkgtest::mixedData(70000, 7),
                                                  "<KalvixPackage><Version value=\"21\"/></KalvixPackage>")));
        publicPath = dir.filePath(QStringLiteral("maker.pub"));
        secretPath = dir.filePath(QStringLiteral("maker.key"));
        const ToolRun generated = minisign({"-G", "-W", "-p", publicPath, "-s", secretPath});
        ASSERT_EQ(generated.status, 0) << generated.out.constData();
    }

    // The package checked against the key files given.
    cPackageTrust check(const QStringList& keyFiles)
    {
        // The key set is built anew on each call, so a test can check one signed package against
        // different keys. The signature is not passed in: it is the one lying beside the package.
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        cTrustedKeys keys;
        QString error;
        for (const QString& path : keyFiles)
            EXPECT_TRUE(keys.addFile(path, error)) << error.toStdString();
        cKvxPackage package;
        EXPECT_TRUE(package.open(QFile::encodeName(packagePath).toStdString()));
        return cPackageTrust::check(package, keys);
    }

    // Owns the folder that holds the package, keys and signatures; it is removed with its contents
    // when the fixture is destroyed.
    QTemporaryDir dir;
    QString packagePath, publicPath, secretPath;
};

// Interoperation in both directions with one key pair: first the tool signs and our check
// verifies, then our code signs and the tool verifies.
TEST_F(SignatureTest, SignaturesOfTheMinisignToolVerifyAndOursVerifyWithIt)
{
    const ToolRun signedByTool = minisign({"-S", "-s", secretPath, "-m", packagePath, "-t", "made by the tool"});
    ASSERT_EQ(signedByTool.status, 0) << signedByTool.out.constData();
    const cPackageTrust trust = check({publicPath});
    EXPECT_EQ(trust.status, cPackageTrust::Verified) << trust.reason.toStdString();
    EXPECT_EQ(trust.trustedComment, QByteArray("made by the tool"));
    // The key ID is the key's own: bytes 2-9 of its key line, shown as a
    // little-endian 64-bit number in 16 hex digits. (The tool's comment line
    // drops leading zeros, so it cannot serve here.)
    const QByteArray keyBytes = QByteArray::fromBase64(readFile(publicPath).split('\n').value(1));
    // 2 algorithm bytes, 8 key ID bytes and 32 key bytes make 42.
    ASSERT_EQ(keyBytes.size(), 42);
    QByteArray idBytes = keyBytes.mid(2, 8);
    // Reversed because the number is stored with its low byte first: ID bytes 01 02 03 04 05 06 07
    // 08 must be shown as 0807060504030201.
    std::reverse(idBytes.begin(), idBytes.end());
    EXPECT_EQ(trust.keyId, QString::fromLatin1(idBytes.toHex().toUpper()));

    cSecretKey key;
    QString error;
    ASSERT_TRUE(key.parse(readFile(secretPath), error)) << error.toStdString();
    // The key was made with -W, so it can sign straight after parse, with no unlock.
    ASSERT_FALSE(key.needsPassword());
    QFile package(packagePath);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    cPackageSignature::Hash hash{};
    // The signature is made over this hash and not over the file's bytes, so hashing has to come
    // before sign. The file must stay open while its handle is in use.
    ASSERT_TRUE(cPackageSignature::hashFile(package.handle(), hash, error));
    cPackageSignature signature;
    ASSERT_TRUE(key.sign(hash, "made by us", signature, error)) << error.toStdString();
    // Replaces the signature the tool wrote under this name, the one it looks for by default, so
    // the verification below judges ours and not its own.
    pkgtest::writeFile(dir.path(), QStringLiteral("kalvixupdate.cab.minisig"), signature.fileText());
    const ToolRun verified = minisign({"-V", "-p", publicPath, "-m", packagePath});
    EXPECT_EQ(verified.status, 0) << verified.out.constData();
    // The tool prints the trusted comment of a signature it accepts, which shows that ours was
    // read back whole.
    EXPECT_TRUE(verified.out.contains("made by us")) << verified.out.constData();
}

// One way to alter a good signature file, with the outcome expected of the check.
struct FormCase
{
    // Also becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    // Changes the lines in place, without their line ends: 0 is the untrusted comment, 1 the
    // signature, 2 the trusted comment, 3 the signature that covers the trusted comment.
    std::function<void(QList<QByteArray>& lines)> edit; // on the tool's four lines
    const char* reason;                                 // empty: verifies
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

// Decodes a base64 line, lets edit change the bytes and encodes it again.
QByteArray rewritten(const QByteArray& line, const std::function<void(QByteArray&)>& edit)
{
    QByteArray bytes = QByteArray::fromBase64(line);
    edit(bytes);
    return bytes.toBase64();
}

class SignatureFormTest : public SignatureTest, public ::testing::WithParamInterface<FormCase>
{
};

// The tool signs the package, edit changes the signature file's lines, and the result is written
// back under the same name before the check reads it.
TEST_P(SignatureFormTest, SignatureFileForms)
{
    ASSERT_EQ(minisign({"-S", "-s", secretPath, "-m", packagePath}).status, 0);
    const QString signaturePath = cPackageTrust::signaturePath(packagePath);
    QList<QByteArray> lines = readFile(signaturePath).split('\n');
    // The newline at the end of the file leaves an empty last element after split; without this
    // the count would be 5.
    lines.removeAll(QByteArray());
    ASSERT_EQ(lines.size(), 4);
    GetParam().edit(lines);
    pkgtest::writeFile(dir.path(), QFileInfo(signaturePath).fileName(), lines.join('\n') + '\n');

    const cPackageTrust trust = check({publicPath});
    const QString reason = QString::fromLatin1(GetParam().reason);
    // An empty reason marks a form that must still verify; otherwise the check must refuse with a
    // message that contains the reason.
    if (reason.isEmpty()) {
        EXPECT_EQ(trust.status, cPackageTrust::Verified) << trust.reason.toStdString();
        return;
    }
    EXPECT_EQ(trust.status, cPackageTrust::Refused);
    EXPECT_TRUE(trust.reason.contains(reason)) << trust.reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignatureFormTest,
    ::testing::Values(
        FormCase{"untrusted_comment_changed", [](QList<QByteArray>& l) { l[0] = "untrusted comment: other"; },
                 ""},
        FormCase{"crlf_line_ends",
                 [](QList<QByteArray>& l) {
                     // The lines are later joined with a newline, so each of the four ends in CR
                     // LF.
                     for (QByteArray& line : l)
                         line += '\r';
                 },
                 ""},
        FormCase{"trusted_comment_changed", [](QList<QByteArray>& l) { l[2] += "x"; },
                 "trusted comment was changed"},
        FormCase{"signature_bit_flipped",
                 [](QList<QByteArray>& l) {
                     // Bytes 0-1 name the algorithm and 2-9 the key, so byte 20 lies in the
                     // signature proper. The key is still found and it is the verification that
                     // fails.
                     l[1] = rewritten(l[1], [](QByteArray& b) { b[20] = char(b[20] ^ 1); });
                 },
                 "does not match the package's bytes"},
        FormCase{"legacy_whole_file_form",
                 [](QList<QByteArray>& l) { l[1] = rewritten(l[1], [](QByteArray& b) { b[1] = 'd'; }); },
                 "legacy"},
        FormCase{"unknown_algorithm",
                 [](QList<QByteArray>& l) { l[1] = rewritten(l[1], [](QByteArray& b) { b[0] = 'X'; }); },
                 "unknown signature algorithm"},
        FormCase{"signature_line_short", [](QList<QByteArray>& l) { l[1].chop(8); },
                 "not a base64 signature"},
        FormCase{"comment_signature_not_base64", [](QList<QByteArray>& l) { l[3][5] = '*'; },
                 "is not base64"},
        FormCase{"trusted_comment_line_missing", [](QList<QByteArray>& l) { l.removeAt(2); },
                 "not a minisign signature"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// The contents of a trusted-keys folder and what addFolder must make of them.
struct FolderCase
{
    const char* name;
    // File name to content; "<key>" is the maker's public key, "<secret>"
    // its secret key, "<dir>" makes a folder, "<link>" a dangling link.
    std::map<QString, QByteArray> files;
    // Not compared in the refused cases, where it is just 0.
    int keys;           // when accepted
    const char* reason; // empty: accepted
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrustedFolderTest : public SignatureTest, public ::testing::WithParamInterface<FolderCase>
{
};

// Fills a fresh folder from the case's map, then loads it in one addFolder call.
TEST_P(TrustedFolderTest, FolderOfTrustedKeys)
{
    const FolderCase& c = GetParam();
    const QString folder = dir.filePath(QStringLiteral("trusted"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray publicText = readFile(publicPath);
    for (const auto& [name, content] : c.files) {
        const QString path = folder + QLatin1Char('/') + name;
        // The markers are compared with the whole content, so a file that merely contains one is
        // written as it stands.
        if (content == "<dir>")
            ASSERT_TRUE(QDir().mkpath(path));
        else if (content == "<link>")
            ASSERT_TRUE(QFile::link(folder + QStringLiteral("/gone"), path));
        else
            pkgtest::writeFile(folder, name,
                               content == "<key>"      ? publicText
                               : content == "<secret>" ? readFile(secretPath)
                                                       : content);
    }

    cTrustedKeys keys;
    QString error;
    const bool accepted = keys.addFolder(folder, error);
    const QString reason = QString::fromLatin1(c.reason);
    if (reason.isEmpty()) {
        ASSERT_TRUE(accepted) << error.toStdString();
        EXPECT_EQ(int(keys.keys().size()), c.keys);
        return;
    }
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(error.contains(reason)) << error.toStdString();
}

// README and x.pub~ are passed over, since the folder is accepted with 1 key. A name that ends in
// .pub must hold a usable key, even a hidden one: a single bad entry refuses the folder, also when
// a good key lies beside it.
INSTANTIATE_TEST_SUITE_P(
    Folders, TrustedFolderTest,
    ::testing::Values(
        FolderCase{"empty", {}, 0, ""},
        FolderCase{"key_and_other_files",
                   {{"maker.pub", "<key>"}, {"README", "not a key"}, {"x.pub~", "junk"}},
                   1,
                   ""},
        FolderCase{"bare_key_line",
                   {{"bare.pub", "RWSIJgdnDib13H6qmGUuQWncINNl8yWEaEafTHAxVBb1xd2aq/kY7Uxw\n"}},
                   1,
                   ""},
        FolderCase{"malformed_key",
                   {{"maker.pub", "<key>"}, {"z.pub", "untrusted comment: x\nnot base64!\n"}},
                   0,
                   "z.pub' is malformed"},
        FolderCase{"hidden_malformed_key", {{".hidden.pub", "garbage"}}, 0, ".hidden.pub' is malformed"},
        FolderCase{
            "secret_key_by_mistake", {{"maker.pub", "<key>"}, {"oops.pub", "<secret>"}}, 0, "is malformed"},
        FolderCase{"folder_named_like_a_key", {{"d.pub", "<dir>"}}, 0, "d.pub' is not a regular file"},
        FolderCase{"dangling_link", {{"gone.pub", "<link>"}}, 0, "cannot read the key"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// A missing folder means no keys and is no error, but a path that exists and is not a folder is
// refused. The public key file serves as such a path.
TEST_F(SignatureTest, AFolderThatIsNoFolderIsRefusedAndAMissingOneIsEmpty)
{
    cTrustedKeys keys;
    QString error;
    EXPECT_TRUE(keys.addFolder(dir.filePath(QStringLiteral("absent")), error));
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_FALSE(keys.addFolder(publicPath, error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot read the trusted-keys folder"))) << error.toStdString();
}

// A key line names its algorithm with the two bytes "Ed"; any other pair is
// refused, whichever byte differs.
TEST(PublicKeyTest, OnlyEdNamesTheAlgorithm)
{
    // Bytes 2 to 41 get different values (15, 22, 29 and so on), so an ID or key read from the
    // wrong position would not compare equal.
    QByteArray line(2 + 8 + 32, '\0');
    for (int i = 2; i < line.size(); ++i)
        line[i] = char(i * 7 + 1);
    // "ED" and "Ex" differ from "Ed" in the second byte, "xd" and "\0d" in the first. "ed" and
    // "ED" show that case counts.
    const struct
    {
        const char* algorithm;
        bool accepted;
    } cases[] = {{"Ed", true}, {"ED", false}, {"Ex", false}, {"ed", false}, {"xd", false}, {"\0d", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        // The two bytes are copied one by one because one of the cases starts with a zero byte,
        // which would end a C string.
        line[0] = c.algorithm[0];
        line[1] = c.algorithm[1];
        const QByteArray text = "untrusted comment: a key\n" + line.toBase64() + "\n";
        cPublicKey key;
        QString error;
        EXPECT_EQ(key.parse(text, error), c.accepted) << error.toStdString();
        if (c.accepted) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.id().data()), 8), line.mid(2, 8));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.keyBytes()), 32), line.mid(10));
            // The key's own file text must carry the same key line again, whatever comment it puts
            // above it.
            EXPECT_TRUE(key.fileText().endsWith("\n" + line.toBase64() + "\n"));
        } else {
            EXPECT_EQ(error.toStdString(), "not an Ed25519 minisign public key");
        }
    }
}

// Makes a key, writes it encrypted, and opens that text twice: with our own parse and unlock, and
// with the tool, whose signature our check must then verify.
TEST_F(SignatureTest, EncryptedSecretKeysRoundTripAndSignWithTheTool)
{
    cSecretKey made;
    QString error;
    ASSERT_TRUE(made.generate(error));
    QByteArray text;
    // An empty password is refused.
    EXPECT_FALSE(made.encryptedFileText("", 0, text, error));
    ASSERT_TRUE(made.encryptedFileText("right horse", 11, text, error)) << error.toStdString();
    const QString ourSecret = pkgtest::writeFile(dir.path(), QStringLiteral("ours.key"), text);
    const QString ourPublic =
        pkgtest::writeFile(dir.path(), QStringLiteral("ours.pub"), made.publicKey().fileText());

    cSecretKey loaded;
    ASSERT_TRUE(loaded.parse(text, error)) << error.toStdString();
    ASSERT_TRUE(loaded.needsPassword());
    // This password is as long as the right one, 11 bytes, so the refusal comes from its content.
    EXPECT_FALSE(loaded.unlock("wrong horse", 11, error));
    EXPECT_TRUE(error.contains(QStringLiteral("wrong password"))) << error.toStdString();
    // A failed unlock leaves the key locked but usable, so the right password can be tried on the
    // same object.
    ASSERT_TRUE(loaded.needsPassword());
    ASSERT_TRUE(loaded.unlock("right horse", 11, error)) << error.toStdString();
    EXPECT_EQ(loaded.publicKey().fileText(), made.publicKey().fileText());

    // The tool reads our encrypted key (checksum and encryption as it expects them).
    const ToolRun signedByTool = minisign({"-S", "-s", ourSecret, "-m", packagePath}, "right horse\n");
    ASSERT_EQ(signedByTool.status, 0) << signedByTool.out.constData();
    const cPackageTrust trust = check({ourPublic});
    EXPECT_EQ(trust.status, cPackageTrust::Verified) << trust.reason.toStdString();
    // The ID reported by the check must be that of the generated key, which ties the tool's
    // signature to it.
    EXPECT_EQ(trust.keyId, made.publicKey().idText());
    // Any other key is not trusted.
    EXPECT_EQ(check({publicPath}).status, cPackageTrust::Refused);
}

} // namespace
