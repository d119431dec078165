// libFuzzer target for the signature and public-key readers: a signature file
// comes with the package, from wherever the package came from.
//
// Each input is read as a signature file and as a public-key file. What reads
// must write itself back to a text that reads to the same thing, and no input
// may verify against a fixed key of ours: nobody without its secret half can
// make a signature that it accepts.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cPackageSignature.h"
#include "cPublicKey.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A public key made once with "minisign -G"; its secret half was thrown away.
const char kFixedKey[] = "untrusted comment: minisign public key 40A40BEAA93B894B\n"
                         "RWRLiTup6gukQF6RAf4pPgxyUytBXoDb4aB1Rg3RL+qR/rBBJuokbHr+\n";

void readSignature(const QByteArray& input, const cPublicKey& fixedKey)
{
    cPackageSignature signature;
    QString error;
    if (!signature.parse(input, error)) {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return;
    }
    const QByteArray written = signature.fileText();
    cPackageSignature again;
    if (!again.parse(written, error) || again.fileText() != written || again.keyIdText() != signature.keyIdText())
        __builtin_trap();

    // Whatever hash it claims to sign, it does not verify against our key.
    cPackageSignature::Hash hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<unsigned char>(input.size() > 0 ? input[qsizetype(i) % input.size()] : 0);
    if (signature.verify(fixedKey, hash, error))
        __builtin_trap();
}

void readPublicKey(const QByteArray& input)
{
    cPublicKey key;
    QString error;
    if (!key.parse(input, error)) {
        if (error.isEmpty())
            __builtin_trap();
        return;
    }
    const QByteArray written = key.fileText();
    cPublicKey again;
    if (!again.parse(written, error) || again.fileText() != written || again.idText() != key.idText())
        __builtin_trap();
}

cPublicKey fixedKey;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    QString error;
    if (!fixedKey.parse(QByteArray(kFixedKey), error)) {
        // Without the key no input could reach the verification.
        std::fprintf(stderr, "package_signature_fuzzer: %s\n", qPrintable(error));
        std::exit(1); // libFuzzer ignores what this function returns
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    readSignature(input, fixedKey);
    readPublicKey(input);
    return 0;
}
