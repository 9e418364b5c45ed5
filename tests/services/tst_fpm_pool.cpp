// The PHP-FPM pool Zenk writes for a PHP version: how many workers it keeps while idle
// and how it grows when requests keep them busy. First the written settings, then a real
// php-fpm8.2 running the written file.

#include "tests/support/TestSupport.h"
#include "core/Paths.h"
#include "services/Fpm.h"
#include "startup/Zenk.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace zenk;
using namespace zenk::test;

namespace {

// The pool section's "pm*" settings of an FPM configuration file.
QMap<QString, QString> pmSettings(const QString& path)
{
    QMap<QString, QString> settings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char(';')) || !line.startsWith(QStringLiteral("pm")) || !line.contains(QLatin1Char('=')))
            continue;
        const int at = line.indexOf(QLatin1Char('='));
        settings.insert(line.left(at).trimmed(), line.mid(at + 1).trimmed());
    }
    return settings;
}

// The number of processes whose parent is `parent`: an FPM master's workers.
int workersOf(qint64 parent)
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // After the command: state, then the parent's pid.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            ++count;
    }
    return count;
}

QByteArray fcgiRecord(quint8 type, const QByteArray& body)
{
    QByteArray record;
    record.append(char(1)).append(char(type)).append(char(0)).append(char(1));
    record.append(char((body.size() >> 8) & 0xff)).append(char(body.size() & 0xff)).append(char(0)).append(char(0));
    return record + body;
}

QByteArray fcgiPair(const QByteArray& name, const QByteArray& value)
{
    // Names and values here are shorter than 128 bytes: one length byte each.
    return QByteArray(1, char(name.size())) + QByteArray(1, char(value.size())) + name + value;
}

// One FastCGI request for `script` sent on a connection of its own, left open: the
// worker that took it stays busy until the script ends.
class PendingRequest {
public:
    PendingRequest(const QString& socketPath, const QString& script)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        ::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        QByteArray request = fcgiRecord(1, QByteArray("\0\1\0\0\0\0\0\0", 8));
        request += fcgiRecord(4, fcgiPair("SCRIPT_FILENAME", QFile::encodeName(script))
                                     + fcgiPair("REQUEST_METHOD", "GET"));
        request += fcgiRecord(4, {}) + fcgiRecord(5, {});
        m_sent = ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }
    ~PendingRequest()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool sent() const { return m_sent; }

private:
    int m_fd = -1;
    bool m_sent = false;
};

} // namespace

class FpmPoolTest : public QObject {
    Q_OBJECT

private slots:
    // An idle pool keeps the two workers it always started with and at most three
    // spares; while workers are busy it keeps two spares, so it grows as soon as one
    // worker is taken rather than only when every worker is.
    void writtenPoolGrowsWithTwoSparesAndStaysSmallWhenIdle()
    {
        Zenk::copyFpmConfig(QStringLiteral("8.2"));
        const auto pm = pmSettings(Fpm::configPath(QStringLiteral("8.2")));
        QCOMPARE(pm.value(QStringLiteral("pm")), QStringLiteral("dynamic"));
        const int start = pm.value(QStringLiteral("pm.start_servers")).toInt();
        const int minSpare = pm.value(QStringLiteral("pm.min_spare_servers")).toInt();
        const int maxSpare = pm.value(QStringLiteral("pm.max_spare_servers")).toInt();
        const int maxChildren = pm.value(QStringLiteral("pm.max_children")).toInt();
        // The idle pool: as many workers as before, no more.
        QCOMPARE(start, 2);
        QVERIFY2(maxSpare <= 3, "an idle pool would keep more than three workers");
        // Growth: two spares while busy, within what FPM accepts (start between the
        // spare bounds, the spares below the pool's ceiling).
        QVERIFY2(minSpare >= 2, "with one spare a pool of two busy-then-idle workers rarely grows");
        QVERIFY(minSpare <= start && start <= maxSpare);
        QVERIFY(maxSpare < maxChildren);
    }

    // The written file run by the real FPM: two workers while nothing comes; a spare
    // forked while one request holds a worker (one busy and one idle worker are fewer
    // than two spares); more as more requests arrive; and back to at most three idle
    // workers once they ended.
    void realPoolFollowsBusyWorkersAndShrinksBack()
    {
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("php-fpm refuses to run as root; this test runs as an ordinary user (CI: zenktest)");
        const QString binary = QStringLiteral("/usr/sbin/php-fpm8.2");
        QVERIFY2(QFile::exists(binary), "php8.2-fpm is not installed");
        Zenk::copyFpmConfig(QStringLiteral("8.2"));
        QDir().mkpath(Paths::baseDir() + QStringLiteral("/Log"));
        const QString script = testRoot() + QStringLiteral("/slow.php");
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<?php usleep(7000000); echo 'done';\n");
        }

        QProcess fpm;
        fpm.setProcessChannelMode(QProcess::ForwardedChannels);
        fpm.start(binary, {QStringLiteral("-F"), QStringLiteral("-O"), QStringLiteral("-n"), QStringLiteral("-y"),
                           Fpm::configPath(QStringLiteral("8.2"))});
        QVERIFY(fpm.waitForStarted());
        const auto stop = qScopeGuard([&] {
            fpm.terminate();
            if (!fpm.waitForFinished(5000))
                fpm.kill();
        });
        const qint64 master = fpm.processId();
        const QString socket = Fpm::socketPath(QStringLiteral("8.2"));
        QVERIFY(waitFor([&] { return QFile::exists(socket) && workersOf(master) == 2; }, 10000));
        auto workers = [&] { return QStringLiteral("workers: %1").arg(workersOf(master)); };

        // Idle through three of the manager's once-a-second looks: still two.
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(250);
            QCOMPARE(workersOf(master), 2);
        }

        std::vector<std::unique_ptr<PendingRequest>> requests;
        requests.push_back(std::make_unique<PendingRequest>(socket, script));
        QVERIFY(requests.back()->sent());
        QVERIFY2(waitFor([&] { return workersOf(master) >= 3; }, 3000), qPrintable(workers()));

        // Three busy: the pool keeps forking until two wait again.
        for (int i = 0; i < 2; ++i) {
            requests.push_back(std::make_unique<PendingRequest>(socket, script));
            QVERIFY(requests.back()->sent());
        }
        QVERIFY2(waitFor([&] { return workersOf(master) >= 5; }, 4500), qPrintable(workers()));

        // The scripts end on their own; the idle pool then sheds a worker a second.
        requests.clear();
        QVERIFY2(waitFor([&] { return workersOf(master) <= 3; }, 14000), qPrintable(workers()));
    }
};

QTEST_GUILESS_MAIN(FpmPoolTest)
#include "tst_fpm_pool.moc"
