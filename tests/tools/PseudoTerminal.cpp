/*
 * Runs a child program on the slave side of a pseudo-terminal and drives it from the master side.
 * Start opens the terminal and forks; WaitFor and Finish then loop over ReadSome, which adds each
 * chunk to both the raw output and the emulated screen. Reap records the exit status once and sets
 * ended_, which ends those loops and keeps the destructor from signalling a pid that was already
 * collected.
 */
#include "PseudoTerminal.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

PseudoTerminal::PseudoTerminal(int columns, int rows) : screen_(columns, rows), columns_(columns), rows_(rows)
{
}

PseudoTerminal::~PseudoTerminal()
{
    if (child_ > 0 && !ended_) {
        ::kill(child_, SIGKILL);
        Reap(true);
    }
    if (master_ >= 0)
        ::close(master_);
}

bool PseudoTerminal::Start(const QString& program, const QStringList& args, const QString& workDir)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return false;
    // ptsname returns a static buffer, so the name is copied.
    const QByteArray slave = ::ptsname(master_);
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns_);
    size.ws_row = static_cast<unsigned short>(rows_);
    // The size is set before the fork so that the child finds it at its first query.
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0)
        return false;

    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& arg : args)
        words.push_back(arg.toLocal8Bit());
    // These pointers lead into the buffers of words, which must not change from here until execv.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workDir);

    child_ = ::fork();
    if (child_ < 0)
        return false;
    if (child_ == 0) {
        // A session of its own whose controlling terminal is the slave.
        ::setsid();
        // TIOCSCTTY works only for a session leader without a terminal, so setsid comes first.
        const int fd = ::open(slave.constData(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // A descriptor of 0, 1 or 2 is itself one of the standard streams and must stay open.
        if (fd > 2)
            ::close(fd);
        if (::chdir(dir.constData()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return true;
}

bool PseudoTerminal::Type(const QByteArray& text)
{
    return master_ >= 0 && ::write(master_, text.constData(), size_t(text.size())) == text.size();
}

void PseudoTerminal::Reap(bool block)
{
    if (child_ <= 0 || ended_)
        return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(child_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == child_) {
        ended_ = true;
        // A child ended by a signal has no exit status and gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

bool PseudoTerminal::ReadSome(int waitMs)
{
    if (master_ < 0)
        return false;
    struct pollfd ready = {master_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, waitMs);
    if (polled < 0)
        return errno == EINTR;
    // A timeout is not the end of the output; true tells the caller to go on.
    if (polled == 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof(buffer));
    if (n > 0) {
        const QByteArray bytes(buffer, qsizetype(n));
        output_ += bytes;
        screen_.Feed(bytes);
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // EIO: no process holds the slave: the child has not opened it yet, or
    // it has ended (after what it printed was read).
    Reap(false);
    // While the child lives, poll can return at once on a hung-up terminal, so the pause keeps the
    // loop from spinning.
    if (ended_)
        return false;
    ::usleep(20000);
    return true;
}

bool PseudoTerminal::WaitFor(const std::function<bool(const TerminalScreen&)>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition(screen_)) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        // Waits are cut to the time left: 1000 ms left waits up to 200, 50 ms left up to 50.
        if (!ReadSome(int(qMin<qint64>(left, 200))))
            return condition(screen_);
    }
    return true;
}

int PseudoTerminal::Finish(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Reading on matters here: a child blocked on a full terminal buffer would never exit.
        if (!ReadSome(200))
            return status_;
    }
    return -1;
}
