// kalvix-kernel-test-tool: helpers of the real-kernel tests (scripts/test-kernel).
//
//   image FILE NAME MAC VERSION   create a compact emulated Kalvix (24 MiB)
//   drop CAPS CMD [ARG...]        run CMD without the capabilities CAPS (comma-
//                                 separated: sys_rawio, dac_override, dac_read_search)
//   as-user UID CMD [ARG...]      run CMD as another user, without capabilities
//   count-close-write NODE CMD [ARG...]
//                                 run CMD and print how often a descriptor
//                                 opened for writing on NODE was closed (what
//                                 makes udev probe a disk again)
#include <grp.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KalvixImage.h"

namespace {

// Hands back the exit status for wrong arguments, so callers can return it directly; it differs
// from the 1 used for failed work.
int Usage()
{
    std::fprintf(stderr, "usage: kalvix-kernel-test-tool image FILE NAME MAC VERSION | drop CAPS CMD... | "
                         "as-user UID CMD... | count-close-write NODE CMD...\n");
    return 64;
}

// Returns only when the command could not be started, since a successful execvp replaces this
// process. The array must end with a null pointer, which the tail of main's argv does.
int Exec(char** argv)
{
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "kalvix-kernel-test-tool: %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

// The output is written only once all six hexadecimal parts have been read, so a failed parse
// leaves it untouched.
bool ParseMac(const char* text, uint8_t mac[6])
{
    unsigned parts[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

int Image(int argc, char** argv)
{
    if (argc != 6)
        return Usage();
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.name = argv[3];
    unsigned major = 0, minor = 0;
    if (!ParseMac(argv[4], options.mac.data()) || std::sscanf(argv[5], "%u.%u", &major, &minor) != 2)
        return Usage();
    // Packs the version into one byte, four bits each: "1.5" gives 1 << 4 | 5 = 0x15. Both numbers
    // must therefore lie between 0 and 15.
    options.version = static_cast<uint8_t>(major << 4 | minor);
    std::string error;
    if (!KalvixSim::CreateKalvixImage(argv[2], options, &error)) {
        std::fprintf(stderr, "kalvix-kernel-test-tool: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The bounding set goes first, because shrinking it needs a privilege of its own and it limits
// what a later exec can grant. That alone takes nothing from the running process, so the
// capability is then cleared from its three sets as well; a root process could otherwise pass it
// on through the inheritable set.
bool DropCapability(int capability)
{
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capabilities over two 32-bit words. They are read
    // first so that clearing one bit keeps the others as they were.
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned word = unsigned(capability) / 32, bit = 1u << (unsigned(capability) % 32);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

int CountCloseWrite(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    // The watch exists before the fork, so even the command's first close is queued. Non-blocking
    // mode lets the reading loop end once the queue is empty, and close-on-exec keeps the
    // descriptor out of the command.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, argv[2], IN_CLOSE_WRITE) < 0) {
        std::fprintf(stderr, "kalvix-kernel-test-tool: watching %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    const pid_t child = ::fork();
    // The child leaves with _exit so that it does not run the parent's exit handlers or flush its
    // copied output buffers.
    if (child == 0)
        ::_exit(Exec(argv + 3));
    int status = 0;
    ::waitpid(child, &status, 0);
    long count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The kernel can also queue notices nobody asked for, such as a removed watch, and
            // these must not be counted.
            if (event->mask & IN_CLOSE_WRITE)
                ++count;
            // Records vary in length: len counts the name bytes that follow the fixed part, and is
            // 0 when the watched node is not a directory.
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    std::printf("close-write %ld\n", count);
    // A command ended by a signal has no exit status of its own, so 128 is reported for it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "image")
        return Image(argc, argv);
    if (command == "drop" && argc >= 4) {
        // The added commas make each search match a whole name: "sys_rawio,dac_override" becomes
        // ",sys_rawio,dac_override,", where both names are found although they share a comma.
        const std::string names = std::string(",") + argv[2] + ",";
        const struct
        {
            const char* name;
            int capability;
        } known[] = {{",sys_rawio,", CAP_SYS_RAWIO},
                     {",dac_override,", CAP_DAC_OVERRIDE},
                     {",dac_read_search,", CAP_DAC_READ_SEARCH}};
        for (const auto& entry : known) {
            if (names.find(entry.name) != std::string::npos && !DropCapability(entry.capability)) {
                std::perror("kalvix-kernel-test-tool: dropping a capability");
                return 1;
            }
        }
        return Exec(argv + 3);
    }
    if (command == "as-user" && argc >= 4) {
        const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        // The order matters: after setuid the process no longer has the right to change its
        // groups. Leaving root for another user also clears the effective and permitted
        // capabilities. The number serves as both group and user id.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::perror("kalvix-kernel-test-tool: switching user");
            return 1;
        }
        return Exec(argv + 3);
    }
    if (command == "count-close-write")
        return CountCloseWrite(argc, argv);
    return Usage();
}
