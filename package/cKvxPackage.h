// The firmware package: opens the scrambled package file, checks its
// container header and parses the XML descriptor that lists the components.
//
// Container (big-endian, after unscrambling): "KPKG", descriptor length L
// (32 bits), descriptor offset D (64 bits), then the component streams; the
// descriptor is the last L bytes of the file, so the file is D + L bytes long.
#ifndef CKVXPACKAGE_H
#define CKVXPACKAGE_H

#include <QDomElement>
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

class cCompressedStream;
class cKvxPkgFile;
class QFile;

class cKvxPackage
{
public:
    static constexpr qint64 kHeaderSize = 16;

    cKvxPackage();
    ~cKvxPackage();
    cKvxPackage(const cKvxPackage&) = delete;
    cKvxPackage& operator=(const cKvxPackage&) = delete;

    // Opens the package named fileName (8-bit text); closes any open one
    // first. False leaves the package closed. The file's bytes are copied
    // once into private storage (PackageSnapshot.h) and every read of the
    // package, from this open to the last chunk written, reads that copy.
    bool open(const std::string& fileName);
    // The same for a path in the toolkit's own text, which may hold any
    // characters (it is converted to the file system's encoding only once).
    bool openFile(const QString& path);
    // The same, with the bytes read from readFrom: a name that leads to the
    // very file that path named when it was opened and checked
    // (fileownership::Opened::samePath). path stays the package's name, in
    // messages and for the signature file beside it.
    bool openFile(const QString& path, const QString& readFrom);
    // Why the last open failed, one line naming the file.
    const QString& openError() const { return mOpenError; }
    // The path the open package was read from (empty when closed).
    const QString& path() const { return mPath; }
    void close();
    bool isOpen() const { return mFile != nullptr; }

    // The package's version byte; 255 when closed or without a version.
    quint8 version() const;
    // The named component's version byte; 255 when closed, absent or without
    // a version.
    quint8 componentVersion(const std::string& name) const;
    // The first SourceFile element whose tag is name; null when none.
    QDomElement findComponent(const std::string& name) const;
    // Opens stream at the named component's data.
    bool openComponent(const std::string& name, cCompressedStream& stream);

    // The SourceFile elements that count, in document order: for each tag
    // the first element carrying it. One pass over the descriptor, so a
    // caller that goes through every component stays linear in their number.
    std::vector<QDomElement> components() const;
    // The same for a SourceFile element already found (null: as absent).
    quint8 componentVersion(const QDomElement& element) const;
    bool openComponent(const QDomElement& element, cCompressedStream& stream);

    // The tags of the listed components in document order, each once (the
    // first element of a tag is the one that counts).
    std::vector<std::string> componentNames() const;

    // The open package's private copy (its stored, scrambled bytes through
    // handle()), for checks of the file as a whole; null when closed.
    const QFile* file() const;

private:
    bool openContainer();

    cKvxPkgFile* mFile;
    QString mPath;
    QString mOpenError;
};

#endif
