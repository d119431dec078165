#include "PrivateBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition is tried before the clock is looked at, so it runs at least once, even
        // with a timeout of 0.
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QList<QByteArray> LogLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    // Text that ends in a newline splits into one more, empty piece: "ready\n" gives "ready" and
    // "", and the second is dropped.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << line;
    return lines;
}

PrivateBus::PrivateBus(const QString& folder)
{
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <listen>unix:path=%1/bus</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(folder)
                   .toUtf8());
    // Closing flushes the buffered text, so the daemon finds the whole configuration when it
    // starts.
    file.close();
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        return;
    // With --nofork the daemon stays the process that process_ holds, so the destructor's kill()
    // reaches it.
    process_.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(30000))
        return;
    // No event loop runs here, so waitForReadyRead() is what brings the output into the buffer
    // that canReadLine() looks at. A daemon that ended also stops the wait; without a line the
    // address stays empty.
    WaitUntil([this] {
        process_.waitForReadyRead(100);
        return process_.canReadLine() || process_.state() != QProcess::Running;
    });
    address_ = QString::fromUtf8(process_.readLine().trimmed());
}

PrivateBus::~PrivateBus()
{
    process_.kill();
    process_.waitForFinished(30000);
}

FakeLogind::FakeLogind(const QString& address, const QString& log, const QString& watched) : log_(log)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(FAKE_LOGIN1_PATH), {QStringLiteral("--address"), address, QStringLiteral("--log"),
                                                      log, QStringLiteral("--watch"), watched});
    // The wait can also end without success, so the log is read once more: only a line that is
    // exactly "ready" counts.
    ready_ = WaitUntil([this] {
        return LogLines(log_).contains("ready") || process_.state() == QProcess::NotRunning;
    }) && LogLines(log_).contains("ready");
}

FakeLogind::~FakeLogind()
{
    process_.kill();
    process_.waitForFinished(30000);
}
