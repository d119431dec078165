// The window and package signatures: with a trusted key configured, only a
// package signed by it is loaded; any other is reported as a package that
// cannot be loaded, with the reason in the box's text.
#include <QApplication>
#include <QDir>
#include <QFile>

#include <ostream>

#include "AppTest.h"
#include "MessageBox.h"
#include "Startup.h"
#include "cPackageSignature.h"
#include "cPackageTrust.h"
#include "cSecretKey.h"

namespace {

const char kKeysVariable[] = "KALVIX_TRUSTED_KEYS_DIR";

struct TrustCase
{
    // Also ends the test's name, so only letters, digits and underscores are allowed.
    const char* name;
    bool trustKey;      // the signing key's public half is in the trusted folder
    bool sign;          // kalvixupdate.cab.minisig is written
    bool tamper;        // one byte of the package changes after signing
    const char* reason; // empty: the window opens
};

// GoogleTest finds this by argument lookup, so it has to stay in TrustCase's namespace; without it
// a failure would show the struct as raw bytes.
void PrintTo(const TrustCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowTrustTest : public AppTest, public ::testing::WithParamInterface<TrustCase>
{
protected:
    // Points the trusted key folder at a subfolder of the current directory. The folder is not
    // created here: it is missing unless the test makes it, which stands for no trusted key.
    void SetUp() override
    {
        AppTest::SetUp();
        previous = qgetenv(kKeysVariable);
        // qgetenv gives an empty array both for an unset and for an empty variable; this flag
        // tells TearDown which of the two to restore.
        hadPrevious = qEnvironmentVariableIsSet(kKeysVariable);
        qputenv(kKeysVariable, QFile::encodeName(QDir::current().filePath(QStringLiteral("trusted"))));
    }
    void TearDown() override
    {
        if (hadPrevious)
            qputenv(kKeysVariable, previous);
        else
            qunsetenv(kKeysVariable);
        AppTest::TearDown();
    }

    // Signs kalvixupdate.cab with key, as a maker does.
    static void Sign(const cSecretKey& key)
    {
        QFile package(QStringLiteral("kalvixupdate.cab"));
        ASSERT_TRUE(package.open(QIODevice::ReadOnly));
        cPackageSignature::Hash hash{};
        QString error;
        // The signature covers the file's hash, so it fits only the bytes that the package holds
        // at this moment.
        ASSERT_TRUE(cPackageSignature::hashFile(package.handle(), hash, error));
        cPackageSignature signature;
        ASSERT_TRUE(key.sign(hash, "window test", signature, error));
        QFile out(QStringLiteral("kalvixupdate.cab.minisig"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // out is flushed and closed when Sign returns, before the window looks for the file.
        out.write(signature.fileText());
    }

    QByteArray previous;
    bool hadPrevious = false;
};

// Signing matters only once a key is trusted: the unsigned package loads with no trusted key and
// is refused with one. Version 0x15 shows as 1.5 in the title.
TEST_P(WindowTrustTest, OnlyATrustedSignatureLoadsThePackage)
{
    const TrustCase& c = GetParam();
    AddKalvix("a.kvxdisk", 0x12);
    WritePackage(0x15);
    cSecretKey key;
    QString error;
    ASSERT_TRUE(key.generate(error));
    if (c.trustKey) {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("trusted")));
        QFile pub(QStringLiteral("trusted/maker.pub"));
        ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
        pub.write(key.publicKey().fileText());
    }
    // Signed before the byte is changed; the other way round the signature would match the changed
    // package.
    if (c.sign)
        Sign(key);
    if (c.tamper) {
        QFile package(QStringLiteral("kalvixupdate.cab"));
        ASSERT_TRUE(package.open(QIODevice::ReadWrite));
        QByteArray bytes = package.readAll();
        // Flipping the top bit always changes the byte and keeps the file's size.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x80);
        // readAll left the position at the end; without the seek the write would append a second
        // copy.
        ASSERT_TRUE(package.seek(0));
        package.write(bytes);
    }
    sim.Install();

    // A loaded package is checked on a window made directly, as runUpdater would go on to run the
    // application.
    if (QString::fromLatin1(c.reason).isEmpty()) {
        cKalvixUpdater window;
        EXPECT_TRUE(window.isPackageLoaded());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Kalvix updater - package 1.5"));
        EXPECT_TRUE(responder.Shown().isEmpty());
        return;
    }
    EXPECT_EQ(runUpdater(*qApp), -1);
    ASSERT_EQ(responder.Shown().size(), 1);
    const ShownBox& box = responder.Shown().first();
    EXPECT_EQ(box.caption, QStringLiteral("Kalvix updater error..."));
    const QString expectedStart =
        composeMessageBoxText(
            QStringLiteral("The package cannot be loaded."),
            QStringLiteral("The package seems to be corrupted. Please reinstall the updater.")) +
        QStringLiteral("<br><br>Its signature was refused: ");
    EXPECT_TRUE(box.text.startsWith(expectedStart)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromLatin1(c.reason))) << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, WindowTrustTest,
    ::testing::Values(TrustCase{"signed_and_trusted", true, true, false, ""},
                      TrustCase{"no_trusted_key_unsigned", false, false, false, ""},
                      TrustCase{"trusted_key_unsigned", true, false, false, "the package is not signed"},
                      TrustCase{"tampered_after_signing", true, true, true,
                                "does not match the package's bytes"}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

} // namespace
