// Who can change a file, on Windows: the owner and the discretionary ACL of
// the file and of every folder above it. Trusted: the Administrators group,
// SYSTEM, TrustedInstaller and the elevated user running this process; any
// other account that holds a write-type right (or owns the object, and so may
// grant itself one) makes the file refused.
//
// The file is opened once, sharing neither writes nor deletion, so that while
// the handle is held nobody can change, rename or remove it; its security is
// read from that handle (GetSecurityInfo), and the folders above are those of
// the handle's final path (links and junctions resolved by the system), each
// opened and read the same way.
#include "FileOwnership.h"

#include "Handle.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

namespace fileownership {

namespace {

using packagefile::Handle;

const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that change an object's content, its security or its existence.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL;
// Rights on a folder above the file that let its holder replace the entry
// below it. (Creating new entries is not among them: a drive's root lets
// every user make folders, which replaces nothing.)
const ACCESS_MASK kReplaceRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

struct LocalFreer
{
    void operator()(void* p) const { LocalFree(p); }
};
using LocalPointer = std::unique_ptr<void, LocalFreer>;

class TrustedSids
{
public:
    TrustedSids()
    {
        add(WinBuiltinAdministratorsSid);
        add(WinLocalSystemSid);
        PSID installer = nullptr;
        if (ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
            mConverted.emplace_back(installer);
            mSids.push_back(installer);
        }
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD length = 0;
            GetTokenInformation(token, TokenUser, nullptr, 0, &length);
            if (length > 0) {
                mUser.reset(new unsigned char[length]);
                if (GetTokenInformation(token, TokenUser, mUser.get(), length, &length))
                    mSids.push_back(reinterpret_cast<TOKEN_USER*>(mUser.get())->User.Sid);
            }
            CloseHandle(token);
        }
    }

    bool contains(PSID sid) const
    {
        for (PSID trusted : mSids) {
            if (EqualSid(trusted, sid))
                return true;
        }
        return false;
    }

private:
    void add(WELL_KNOWN_SID_TYPE type)
    {
        DWORD length = SECURITY_MAX_SID_SIZE;
        std::unique_ptr<unsigned char[]> sid(new unsigned char[length]);
        if (CreateWellKnownSid(type, nullptr, sid.get(), &length)) {
            mSids.push_back(sid.get());
            mWellKnown.push_back(std::move(sid));
        }
    }

    std::vector<PSID> mSids;
    std::vector<std::unique_ptr<unsigned char[]>> mWellKnown;
    std::vector<LocalPointer> mConverted;
    std::unique_ptr<unsigned char[]> mUser;
};

QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("(unknown account)");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

QString systemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text)
        return QStringLiteral("error %1").arg(error);
    const QString result = QString::fromWCharArray(text, int(length)).trimmed();
    LocalFree(text);
    return result;
}

// Whether only trusted accounts hold `rights` on the object open at handle
// (opened with READ_CONTROL); else the reason, naming the account.
bool onlyTrusted(HANDLE handle, ACCESS_MASK rights, const TrustedSids& trusted, QString& who)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        who = QStringLiteral("its security information cannot be read (error %1)").arg(status);
        return false;
    }
    LocalPointer keep(descriptor);
    if (owner && !trusted.contains(owner)) {
        who = QStringLiteral("its owner %1 can change it").arg(sidText(owner));
        return false;
    }
    if (!dacl) {
        who = QStringLiteral("it has no access list, so everyone can change it");
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & rights) != 0 && !trusted.contains(sid) && !(owner && EqualSid(sid, owner))) {
            who = QStringLiteral("account %1 may change it").arg(sidText(sid));
            return false;
        }
    }
    return true;
}

// The final path of an open handle, as the system resolved it ("\\?\C:\...").
bool finalPath(HANDLE handle, std::wstring& path)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return false;
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return true;
        }
        buffer.resize(size_t(length) + 1);
    }
}

// A final path as users write it: "\\?\C:\a" is C:\a, "\\?\UNC\host\share"
// is \\host\share.
QString shownPath(const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    if (path.compare(0, unc.size(), unc) == 0)
        return QStringLiteral("\\\\") + QString::fromStdWString(path.substr(unc.size()));
    if (path.compare(0, local.size(), local) == 0)
        return QString::fromStdWString(path.substr(local.size()));
    return QString::fromStdWString(path);
}

// How long the root folder of a final path is: "\\?\C:\" or
// "\\?\UNC\host\share".
size_t rootLength(const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (path.compare(0, unc.size(), unc) == 0) {
        const size_t host = path.find(L'\\', unc.size());
        const size_t share = host == std::wstring::npos ? host : path.find(L'\\', host + 1);
        return share == std::wstring::npos ? path.size() : share;
    }
    const size_t drive = std::wstring(L"\\\\?\\C:\\").size();
    return path.size() < drive ? path.size() : drive;
}

// Why an account other than a trusted one could change the object open at
// handle (final path `real`) or replace it in a folder above; empty when
// none can.
QString problemOf(HANDLE handle, const QString& path, const std::wstring& real)
{
    const TrustedSids trusted;
    QString who;
    // The object itself: every write-type right counts, file or folder.
    if (!onlyTrusted(handle, kChangeRights, trusted, who))
        return QStringLiteral("refused as administrator: '%1': %2; make Administrators its owner and remove "
                              "other accounts' write rights")
            .arg(path, who);
    // Each folder above, up to the drive's or the share's root, opened
    // itself (not through a reparse point) and examined through its own handle.
    const size_t rootEnd = rootLength(real);
    std::wstring folder = real;
    while (folder.size() > rootEnd) {
        const size_t slash = folder.find_last_of(L'\\');
        folder = slash == std::wstring::npos || slash < rootEnd ? real.substr(0, rootEnd)
                                                                : folder.substr(0, slash);
        const QString shown = QDir::toNativeSeparators(shownPath(folder));
        Handle above(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
        BY_HANDLE_FILE_INFORMATION information{};
        if (!above.valid() || !GetFileInformationByHandle(above.get(), &information))
            return QStringLiteral("refused as administrator: the folder '%1' of '%2' cannot be examined (%3)")
                .arg(shown, path, systemText(GetLastError()));
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return QStringLiteral(
                       "refused as administrator: the folder '%1' of '%2' was replaced by a link while "
                       "it was examined")
                .arg(shown, path);
        if (!onlyTrusted(above.get(), kReplaceRights, trusted, who))
            return QStringLiteral("refused as administrator: '%1' lies in the folder '%2': %3; move it to a "
                                  "folder that only administrators can change")
                .arg(path, shown, who);
    }
    return QString();
}

} // namespace

bool privileged()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD length = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) &&
                          elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

Opened::~Opened()
{
    close();
}

bool Opened::isOpen() const
{
    return mHandle != -1;
}

void Opened::close()
{
    if (isOpen())
        CloseHandle(reinterpret_cast<HANDLE>(mHandle));
    mHandle = -1;
    mPath.clear();
    mRealPath.clear();
    mProblem.clear();
}

bool Opened::trusted(QString& error) const
{
    if (!isOpen()) {
        error = QStringLiteral("'%1' is not open").arg(mPath);
        return false;
    }
    if (mProblem.isEmpty())
        return true;
    error = mProblem;
    return false;
}

bool Opened::read(qint64 maxBytes, QByteArray& bytes, QString& reason) const
{
    bytes.clear();
    if (!isOpen() || maxBytes < 0) {
        reason = systemText(ERROR_INVALID_HANDLE);
        return false;
    }
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    qint64 done = 0;
    while (done < maxBytes) {
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(done) >> 32);
        const DWORD want = DWORD(qMin<qint64>(maxBytes - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(mHandle), buffer.data() + done, want, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            reason = systemText(error);
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    buffer.truncate(qsizetype(done));
    bytes = buffer;
    return true;
}

QString Opened::samePath() const
{
    // Held without write or delete sharing, the file keeps this path.
    return isOpen() ? mRealPath : QString();
}

bool open(const QString& path, Kind kind, Opened& opened, QString& reason)
{
    opened.close();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // A file: nobody may write, rename or remove it while it is held. A
    // folder: nobody may rename or remove it (others keep adding entries
    // only if its rights let them, which the check looks at).
    const bool file = kind == Kind::File;
    Handle handle(CreateFileW(
        native.c_str(),
        file ? GENERIC_READ | READ_CONTROL : FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
        file ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        file ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        reason = file && error == ERROR_ACCESS_DENIED && QFileInfo(path).isDir()
                     ? QStringLiteral("not a regular file")
                     : systemText(error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &information)) {
        reason = file ? QStringLiteral("not a regular file") : QStringLiteral("not a folder");
        return false;
    }
    const bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder == file) {
        reason = file ? QStringLiteral("not a regular file") : QStringLiteral("not a folder");
        return false;
    }
    std::wstring real;
    if (!finalPath(handle.get(), real)) {
        reason = systemText(GetLastError());
        return false;
    }
    opened.mProblem = privileged() ? problemOf(handle.get(), path, real) : QString();
    opened.mHandle = reinterpret_cast<intptr_t>(handle.release());
    opened.mPath = path;
    opened.mRealPath = QDir::fromNativeSeparators(shownPath(real));
    return true;
}

} // namespace fileownership
