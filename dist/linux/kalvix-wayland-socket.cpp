// kalvix-wayland-socket UID SOCKET PROGRAM [ARGUMENT...]
//
// The root-side helper of the kalvix-updater launcher runs this to hand the
// window (run as root) a connection to the desktop user's Wayland display
// without ever trusting a path in the user's runtime folder: a child process
// with the user's identity (UID, its primary group, no other groups) connects
// to SOCKET, so the connection reaches only what that user may reach, and
// passes the connected socket back; the peer at the other end must run as
// UID too (SO_PEERCRED). The socket becomes descriptor WAYLAND_SOCKET of
// PROGRAM, which the Wayland client library uses instead of a path, and
// WAYLAND_DISPLAY is removed. Exit status 64 with a reason on failure.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail(const std::string& message)
{
    std::fprintf(stderr, "kalvix-wayland-socket: %s\n", message.c_str());
    return 64;
}

bool ParseUid(const char* text, uid_t& uid)
{
    if (*text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || value >= static_cast<unsigned long long>(uid_t(-1)))
        return false;
    uid = uid_t(value);
    return true;
}

// In the child: become the user, connect, send the socket over channel.
int ConnectAsUser(uid_t uid, gid_t gid, const char* path, int channel)
{
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return 2;
    if (std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return 3;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 4;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 5;
    char byte = 'w';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(channel, &message, 0) == 1 ? 0 : 6;
}

int ReceiveSocket(int channel)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Fail("usage: kalvix-wayland-socket UID SOCKET PROGRAM [ARGUMENT...]");
    uid_t uid = 0;
    if (!ParseUid(argv[1], uid))
        return Fail(std::string("not a user id: '") + argv[1] + "'");
    const passwd* user = getpwuid(uid);
    if (!user)
        return Fail("no such user: " + std::to_string(uid));
    const gid_t gid = user->pw_gid;
    const char* path = argv[2];

    int channel[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0)
        return Fail(std::string("socketpair: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        return Fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        close(channel[0]);
        _exit(ConnectAsUser(uid, gid, path, channel[1]));
    }
    close(channel[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail("user " + std::to_string(uid) + " cannot connect to the Wayland socket '" + path + "'");
    const int fd = ReceiveSocket(channel[0]);
    close(channel[0]);
    if (fd < 0)
        return Fail("no connection came back from the user's side");

    // The other end must be the user's own process (the compositor), never
    // a service of another account that a swapped link leads to.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return Fail(std::string("cannot read the Wayland peer's identity: ") + std::strerror(errno));
    if (peer.uid != uid)
        return Fail("the Wayland socket '" + std::string(path) + "' is served by user " +
                    std::to_string(peer.uid) + ", not by user " + std::to_string(uid));

    // Kept open across exec, for the window alone.
    const int kept = dup(fd); // without FD_CLOEXEC
    if (kept < 0)
        return Fail(std::string("dup: ") + std::strerror(errno));
    close(fd);
    setenv("WAYLAND_SOCKET", std::to_string(kept).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    execv(argv[3], argv + 3);
    return Fail(std::string("cannot run '") + argv[3] + "': " + std::strerror(errno));
}
