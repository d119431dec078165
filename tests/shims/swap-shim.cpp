// A stand-in for another user on the same machine, preloaded into kalvixctl
// (LD_PRELOAD) by the tests: it renames files as that user at one exact
// moment of kalvixctl's run, so that a race a real attacker wins only now and
// then happens on every run.
//
//   KALVIX_TEST_SWAP_RENAMES      the renames to make, one "FROM<TAB>TO" a line
//   KALVIX_TEST_SWAP_UID          the user who makes them (a number)
//   KALVIX_TEST_SWAP_AFTER_RENAME make them right after kalvixctl renamed a
//                                 file over this path, or
//   KALVIX_TEST_SWAP_BEFORE_OPEN  right before kalvixctl opens this path.
//
// They are made once, by a child process that takes the user's identity
// (kalvixctl runs as root), and kalvixctl waits for them. A rename that fails
// is reported on standard error as "swap-shim: ..." for the test to see.
#undef _FORTIFY_SOURCE // open() is defined here, not wrapped
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

bool gDone = false;

bool Matches(const char* variable, const char* path)
{
    const char* wanted = std::getenv(variable);
    return !gDone && path != nullptr && wanted != nullptr && std::strcmp(wanted, path) == 0;
}

void Swap()
{
    gDone = true;
    std::vector<std::pair<std::string, std::string>> renames;
    const char* list = std::getenv("KALVIX_TEST_SWAP_RENAMES");
    const char* uidText = std::getenv("KALVIX_TEST_SWAP_UID");
    const std::string text = list ? list : "";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            renames.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        at = end + 1;
    }
    if (renames.empty() || uidText == nullptr) {
        std::fprintf(stderr, "swap-shim: nothing to swap\n");
        return;
    }
    const uid_t uid = uid_t(std::strtoul(uidText, nullptr, 10));
    const int savedErrno = errno;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
            ::_exit(100);
        for (size_t i = 0; i < renames.size(); ++i) {
            if (::rename(renames[i].first.c_str(), renames[i].second.c_str()) != 0)
                ::_exit(int(i) + 1);
        }
        ::_exit(0);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "swap-shim: the swap failed (status %d)\n", status);
    errno = savedErrno;
}

template <typename Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, unsigned int)) : 0;
}

} // namespace

extern "C" {

int rename(const char* from, const char* to)
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    if (result == 0 && Matches("KALVIX_TEST_SWAP_AFTER_RENAME", to))
        Swap();
    return result;
}

int open(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (Matches("KALVIX_TEST_SWAP_BEFORE_OPEN", path))
        Swap();
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (Matches("KALVIX_TEST_SWAP_BEFORE_OPEN", path))
        Swap();
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (folder == AT_FDCWD && Matches("KALVIX_TEST_SWAP_BEFORE_OPEN", path))
        Swap();
    return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (folder == AT_FDCWD && Matches("KALVIX_TEST_SWAP_BEFORE_OPEN", path))
        Swap();
    return next(folder, path, flags, mode);
}

} // extern "C"
