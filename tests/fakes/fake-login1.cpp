// A stand-in for systemd-logind on a private D-Bus bus, for the tests of the
// sleep inhibitor: it answers org.freedesktop.login1.Manager.Inhibit with one
// end of a pipe and notices when every copy of that end has been closed
// (the inhibitor released, or its holder gone).
//
//   fake-login1 --address BUS_ADDRESS --log FILE [--watch FILE]
//
// Each event is one line of the log, written at once: "ready" when the name
// is owned; "inhibit what=W who=W why=W mode=M watched=SHA256" for a call;
// "release watched=SHA256" when the returned descriptor is closed. The
// watched file's SHA-256 at that moment ties the event to what had been
// written to the device by then.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    FakeManager(const QString& logPath, const QString& watched) : mLog(logPath), mWatched(watched)
    {
        mLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }

    void Log(const QByteArray& line)
    {
        mLog.write(line + '\n');
        mLog.flush();
    }

    QByteArray Watched() const
    {
        QFile file(mWatched);
        if (mWatched.isEmpty() || !file.open(QIODevice::ReadOnly))
            return "-";
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result().toHex();
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Log("inhibit what=" + what.toUtf8() + " who=" + who.toUtf8() + " why=" + why.toUtf8() + " mode=" +
            mode.toUtf8() + " watched=" + Watched());
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        // The reply carries a copy of the writing end; this process keeps
        // the reading end, which reports the end of the file once the last
        // copy of the other is closed.
        const QDBusUnixFileDescriptor reply(ends[1]);
        ::close(ends[1]);
        QSocketNotifier* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0)
                return;
            notifier->setEnabled(false);
            ::close(fd);
            Log("release watched=" + Watched());
            notifier->deleteLater();
        });
        return reply;
    }

private:
    QFile mLog;
    QString mWatched;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&args](const char* option) {
        const int at = args.indexOf(QLatin1String(option));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    QDBusConnection bus = QDBusConnection::connectToBus(value("--address"), QStringLiteral("fake-login1"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake-login1: cannot connect: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    FakeManager manager(value("--log"), value("--watch"));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake-login1: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    manager.Log("ready");
    return app.exec();
}

#include "fake-login1.moc"
