// The package snapshot on Windows: a copy in a new temporary file that no one
// can write but this process (it is shared for reading only: the signature
// check reads it through a handle of its own) and that the system deletes
// when the handle is closed.
// The source is read with writers shut out (FILE_SHARE_READ only), so the copy
// is one consistent state of the file. Its size and first bytes are checked
// before the temporary file is made, so the copy is never larger than kMaxSize.
#include "PackageSnapshot.h"

#include "Handle.h"

#include <QDir>
#include <QUuid>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <memory>

namespace packagesnapshot {

namespace {

using packagefile::Handle;

const DWORD kCopyBlock = 1 << 20;

QString systemError(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

bool open(const QString& path, QFile& into, QString& error, qint64 headSize, const HeadCheck& check)
{
    Handle source(CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid()) {
        error = QStringLiteral("cannot open '%1': %2").arg(path, systemError(GetLastError()));
        return false;
    }
    if (GetFileType(source.get()) != FILE_TYPE_DISK) {
        error = QStringLiteral("cannot open '%1': not a regular file").arg(path);
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(source.get(), &size)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(GetLastError()));
        return false;
    }
    // Bounded before anything is copied: the size first, then what the
    // file's first bytes declare.
    if (size.QuadPart > kMaxSize) {
        error = tooLarge(path, quint64(size.QuadPart));
        return false;
    }
    if (check) {
        const LONGLONG want = std::min<LONGLONG>(std::max<LONGLONG>(headSize, 0), size.QuadPart);
        QByteArray head(qsizetype(want), '\0');
        LONGLONG done = 0;
        while (done < want) {
            DWORD got = 0;
            if (!ReadFile(source.get(), head.data() + done, DWORD(want - done), &got, nullptr)) {
                error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(GetLastError()));
                return false;
            }
            if (got == 0)
                break;
            done += got;
        }
        head.truncate(qsizetype(done));
        const QString refusal = check(head, quint64(size.QuadPart));
        if (!refusal.isEmpty()) {
            error = refusal;
            return false;
        }
        LARGE_INTEGER start;
        start.QuadPart = 0;
        if (!SetFilePointerEx(source.get(), start, nullptr, FILE_BEGIN)) {
            error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(GetLastError()));
            return false;
        }
    }

    // A fresh name that CREATE_NEW refuses to reuse: never a file that
    // someone else made first.
    wchar_t folder[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH) {
        error = QStringLiteral("cannot make a private copy of '%1': no temporary folder").arg(path);
        return false;
    }
    const std::wstring name = std::wstring(folder, folderLength) + L"kalvix-package-" +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toStdWString() + L".tmp";
    Handle copy(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!copy.valid()) {
        error = QStringLiteral("cannot make a private copy of '%1': %2").arg(path, systemError(GetLastError()));
        return false;
    }

    std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlock]);
    LONGLONG copied = 0;
    while (copied < size.QuadPart) {
        const LONGLONG left = size.QuadPart - copied;
        const DWORD want = left < LONGLONG(kCopyBlock) ? DWORD(left) : kCopyBlock;
        DWORD got = 0;
        if (!ReadFile(source.get(), block.get(), want, &got, nullptr)) {
            error = QStringLiteral("cannot read '%1': %2").arg(path, systemError(GetLastError()));
            return false;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(copy.get(), block.get(), got, &written, nullptr) || written != got) {
            error =
                QStringLiteral("cannot make a private copy of '%1': %2").arg(path, systemError(GetLastError()));
            return false;
        }
        copied += got;
    }
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(copy.get(), start, nullptr, FILE_BEGIN)) {
        error = QStringLiteral("cannot make a private copy of '%1': %2").arg(path, systemError(GetLastError()));
        return false;
    }

    // The C runtime descriptor owns the handle from here; closing it (QFile
    // with AutoCloseHandle) closes the handle and so deletes the copy.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = QStringLiteral("cannot read the private copy of '%1'").arg(path);
        return false;
    }
    copy.release();
    if (!into.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        error = QStringLiteral("cannot read the private copy of '%1': %2").arg(path, into.errorString());
        return false;
    }
    return true;
}

} // namespace packagesnapshot
