// A message bus of the test's own and a stand-in for logind on it
// (tests/fakes/fake-login1), for the tests of the sleep inhibitor.
#ifndef KALVIX_TEST_PRIVATEBUS_H
#define KALVIX_TEST_PRIVATEBUS_H

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <functional>

// Waits until the condition holds (false after timeoutMs).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);

// The lines of a file (none when it cannot be read).
QList<QByteArray> LogLines(const QString& path);

// dbus-daemon with a configuration that lets every local client own and call
// any name, listening in folder; ended with the object. Address() is empty
// when it does not run.
class PrivateBus
{
public:
    explicit PrivateBus(const QString& folder);
    ~PrivateBus();
    const QString& Address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

// fake-login1 on the bus at address, logging to log, with the digest of
// watched in each line; Ready() once it owns org.freedesktop.login1.
class FakeLogind
{
public:
    FakeLogind(const QString& address, const QString& log, const QString& watched);
    ~FakeLogind();
    bool Ready() const { return ready_; }

private:
    QString log_;
    QProcess process_;
    bool ready_ = false;
};

#endif
