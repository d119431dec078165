// Descriptor: owns one open file descriptor and closes it on every way out.
#ifndef KALVIX_PACKAGE_DESCRIPTOR_H
#define KALVIX_PACKAGE_DESCRIPTOR_H

#include <unistd.h>

namespace packagefile {

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return mFd; }
    // Closes the one held and holds fd.
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    // Hands the descriptor over; nothing is closed.
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

} // namespace packagefile

#endif
