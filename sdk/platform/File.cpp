// The parts of the file layer that are the same on every system; the system
// calls are in linux/ and windows/.
#include "platform/File.h"

#include <atomic>
#include <chrono>
#include <random>
#include <utility>

namespace DravoPlatform {

File::~File()
{
    Close();
}

File::File(File&& other) noexcept
    : handle_(other.handle_), locked_(other.locked_), path_(std::move(other.path_)),
      error_(std::move(other.error_))
{
    other.handle_ = kInvalid;
    other.locked_ = false;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        locked_ = other.locked_;
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        other.handle_ = kInvalid;
        other.locked_ = false;
    }
    return *this;
}

bool File::Fail(const std::string& what)
{
    error_ = what + " '" + path_ + "': " + LastErrorText();
    return false;
}

namespace {

// A name no other process picks: random bits, the time and a counter.
std::string TemporarySuffix()
{
    static std::atomic<uint64_t> counter{0};
    std::random_device device;
    const uint64_t bits = (uint64_t(device()) << 32) ^ uint64_t(device()) ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (counter.fetch_add(1) << 48);
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix = ".tmp-";
    uint64_t rest = bits;
    for (int i = 0; i < 10; ++i) {
        suffix += kDigits[rest % 36];
        rest /= 36;
    }
    return suffix;
}

} // namespace

ReplacementFile::ReplacementFile(std::string targetPath) : target_(std::move(targetPath)) {}

ReplacementFile::~ReplacementFile()
{
    Discard();
}

bool ReplacementFile::Create(unsigned flags)
{
    Discard();
    error_.clear();
    const unsigned createFlags = NoFollow | (flags & (OwnerOnly | Sparse));
    // The temporary name lives beside the target, so the final rename stays
    // within one filesystem. A name taken already (by anyone, even as a link)
    // is never used: CreateNew fails and another is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = target_ + TemporarySuffix();
        if (file_.Open(candidate, OpenMode::CreateNew, createFlags)) {
            temporary_ = candidate;
            return true;
        }
    }
    error_ = file_.Error();
    return false;
}

bool ReplacementFile::Commit()
{
    if (temporary_.empty() || !file_.IsOpen()) {
        error_ = "nothing to write to '" + target_ + "'";
        return false;
    }
    if (!file_.Sync() || !file_.Close()) {
        error_ = file_.Error();
        Discard();
        return false;
    }
    if (!ReplaceFileWith(temporary_, target_, &error_)) {
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void ReplacementFile::Discard()
{
    file_.Close();
    if (!temporary_.empty()) {
        RemoveFile(temporary_, nullptr);
        temporary_.clear();
    }
}

bool WriteFileReplacing(const std::string& path, const void* data, size_t length, unsigned flags,
                        std::string* error)
{
    ReplacementFile replacement(path);
    const bool done = replacement.Create(flags) && replacement.Content().WriteAt(0, data, length) &&
                      replacement.Commit();
    if (!done && error)
        *error = replacement.Error().empty() ? replacement.Content().Error() : replacement.Error();
    return done;
}

} // namespace DravoPlatform
