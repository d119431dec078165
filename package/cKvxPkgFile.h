// The package file: a QFile whose every byte is XORed with a repeating 4-byte
// key derived from the file's own size. Reads through this class deliver the
// plain bytes; the key never shows above it.
#ifndef CKVXPKGFILE_H
#define CKVXPKGFILE_H

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <string>

class cKvxPkgFile : public QFile
{
public:
    // The name is 8-bit text, one character per byte (Latin-1).
    explicit cKvxPkgFile(const std::string& fileName);
    ~cKvxPkgFile() override;

    // The key of a package whose finished file is fileSize bytes long.
    static quint32 deriveKey(quint64 fileSize);

    // XORs len bytes that lie at absolute file offset fileOffset with the key
    // stream of key. Scrambles a plain package and unscrambles a stored one.
    static void scramble(char* data, qint64 len, qint64 fileOffset, quint32 key);

    // 0 means unkeyed: reads pass through unchanged.
    void setKey(quint32 key) { mKey = key; }
    quint32 key() const { return mKey; }

    // The parsed descriptor and its root element, kept here for the package.
    QDomDocument mDocument;
    QDomElement mRoot;

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    // QFile reads lines straight from the file engine, past readData; go
    // through readData so that lines arrive unscrambled too.
    qint64 readLineData(char* data, qint64 maxlen) override;

private:
    quint32 mKey;
};

#endif
