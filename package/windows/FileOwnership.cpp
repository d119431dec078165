// Who can change a file, on Windows: the owner and the discretionary ACL of
// the file and of every folder above it. Trusted: the Administrators group,
// SYSTEM, TrustedInstaller and the elevated user running this process; any
// other account that holds a write-type right (or owns the object, and so may
// grant itself one) makes the file refused.
#include "FileOwnership.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace fileownership {

namespace {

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

// Whether only trusted accounts hold `rights` on the object at path; else the
// reason, naming the account.
bool onlyTrusted(const QString& path, ACCESS_MASK rights, const TrustedSids& trusted, QString& who)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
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

bool check(const QString& path, Kind kind, QString& error)
{
    if (!privileged())
        return true;
    const TrustedSids trusted;
    const QFileInfo info(path);
    QString target = info.canonicalFilePath();
    if (target.isEmpty()) {
        error = QStringLiteral("cannot resolve '%1'").arg(path);
        return false;
    }
    QString who;
    (void)kind; // the object itself: every write-type right counts, file or folder
    if (!onlyTrusted(target, kChangeRights, trusted, who)) {
        error = QStringLiteral("refused as administrator: '%1': %2; make Administrators its owner and remove "
                               "other accounts' write rights")
                    .arg(path, who);
        return false;
    }
    QDir folder = QFileInfo(target).dir();
    for (;;) {
        if (!onlyTrusted(folder.absolutePath(), kReplaceRights, trusted, who)) {
            error = QStringLiteral("refused as administrator: '%1' lies in the folder '%2': %3; move it to a "
                                   "folder that only administrators can change")
                        .arg(path, QDir::toNativeSeparators(folder.absolutePath()), who);
            return false;
        }
        if (folder.isRoot() || !folder.cdUp())
            break;
    }
    return true;
}

} // namespace fileownership
