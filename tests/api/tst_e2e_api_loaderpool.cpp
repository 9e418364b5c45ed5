// The dump loader in a PHP-FPM worker behind nginx, as Zenk's pools run it: the worker
// keeps one connection to the API across pages. When the API stops while pages dump,
// the pages still answer at once and show nothing of it, neither in the page nor in
// PHP's or FPM's logs; when the API comes back, the worker's next page is captured
// again over a new connection. Each case runs on the loader's PHP-only path and with
// the zenk extension doing the posting.
#include "ApiServerFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/e2e/ForegroundServer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

QString loader() { return resourcesDir() + QStringLiteral("/kestro/dump-loader.php"); }

// Whether the batch of page i (its envelope and its dump) reached the server.
bool pageCaptured(const ApiServerFixture& f, int i)
{
    f.settle();
    const QString uri = QStringLiteral("/index.php?i=%1").arg(i);
    for (const InsightsBatch& b : f.env->insightsBatches()) {
        if (!b.envelope || b.envelope->uri.value_or(QString()) != uri) continue;
        for (const InsightsBatch::Payload& p : b.payloads) {
            if (p.kept || p.dump.value("payload_type").toString() == QLatin1String("dump")) return true;
        }
    }
    return false;
}

// One FPM master with a single worker behind its own nginx: the loader's PHP-only path,
// or with the zenk extension loaded as Zenk's pools load it.
struct Pool {
    QString folder;
    quint16 webPort = 0;
    std::unique_ptr<ForegroundServer> fpm;
    std::unique_ptr<ForegroundServer> nginx;

    // What PHP and FPM logged: warnings and notices that never reach the page still
    // must not be there.
    QByteArray phpLog() const { return readAll(folder + "/php-errors.log"); }
    QByteArray fpmLog() const { return readAll(folder + "/fpm.log"); }

    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QString zenkExtension()
{
    QDirIterator it(resourcesDir() + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    return it.hasNext() ? it.next() : QString();
}

// Lines of an FPM log that come from a worker's PHP rather than from FPM itself.
QStringList phpLines(const QByteArray& log)
{
    QStringList lines;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("PHP ") || line.contains("said into std")) lines << QString::fromUtf8(line);
    }
    return lines;
}

} // namespace

class TestLoaderPool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    quint16 m_apiPort = 0;
    std::map<QString, Pool> m_pools;

    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

    // One page; its body and how long the answer took.
    HttpResult page(const Pool& pool, int i, qint64* elapsedMs)
    {
        QElapsedTimer timer;
        timer.start();
        HttpResult r = httpRequest(pool.webPort, "GET", "/index.php?i=" + QByteArray::number(i));
        *elapsedMs = timer.elapsed();
        return r;
    }

    void startPool(const QString& name, const QString& extension)
    {
        const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        Pool& pool = m_pools[name];
        pool.folder = m_dir.path() + u'/' + name;
        pool.webPort = freePort();
        const QString& p = pool.folder;
        QVERIFY(QDir().mkpath(p + "/tmp"));
        // Every warning would show in the page, and in the logs.
        mustWriteFile(p + "/site/index.php", "<?php\ndump(['page' => (int) ($_GET['i'] ?? -1), 'marker' => 'pool-page']);\n"
                                             "echo 'page ', (int) ($_GET['i'] ?? -1);\n");
        // One worker, so every page goes through the same worker and its connection.
        mustWriteFile(p + "/fpm.conf",
                      QStringLiteral("[global]\npid = %1/fpm.pid\nerror_log = %1/fpm.log\ndaemonize = no\n"
                                     "[pool]\nlisten = %1/fpm.sock\npm = static\npm.max_children = 1\n%2"
                                     "catch_workers_output = yes\n"
                                     "php_admin_value[auto_prepend_file] = %3\nphp_admin_value[display_errors] = 1\n"
                                     "php_admin_value[html_errors] = 0\nphp_admin_value[error_reporting] = -1\n"
                                     "php_admin_value[log_errors] = 1\nphp_admin_value[error_log] = %1/php-errors.log\n"
                                     "env[ZENK_API_PORT] = %4\nenv[XDG_DATA_HOME] = %5\n")
                          .arg(p, geteuid() == 0 ? QStringLiteral("user = root\ngroup = root\n") : QString(), loader())
                          .arg(m_apiPort)
                          .arg(dataHome())
                          .toUtf8());
        mustWriteFile(p + "/nginx.conf",
                      QStringLiteral("%1pid %2/nginx.pid;\nerror_log %2/nginx-error.log;\nevents { worker_connections 64; }\n"
                                     "http { access_log off; chunked_transfer_encoding off; %3\n"
                                     "server { listen 127.0.0.1:%4; root %2/site; location / { include /etc/nginx/fastcgi_params;"
                                     " fastcgi_param SCRIPT_FILENAME %2/site/index.php; fastcgi_pass unix:%2/fpm.sock; } } }\n")
                          .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p,
                               QString::fromUtf8(nginxTempPaths(p + "/tmp")))
                          .arg(pool.webPort)
                          .toUtf8());
        QStringList fpmArgs{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1"};
        if (!extension.isEmpty()) fpmArgs << "-d" << "extension=" + extension;
        fpmArgs << "-y" << p + "/fpm.conf" << "-F";
        if (geteuid() == 0) fpmArgs << "-R";
        // Stopped the orderly way at the end, so that the FPM master takes its worker along.
        pool.fpm = std::make_unique<ForegroundServer>(QStringList{fpm} + fpmArgs, SIGTERM, QProcess::ForwardedChannels, 10000);
        QVERIFY(pool.fpm->started());
        pool.nginx = std::make_unique<ForegroundServer>(QStringList{nginx, "-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"},
                                                        SIGTERM, QProcess::ForwardedChannels, 10000);
        QVERIFY(pool.nginx->started());
        const quint16 port = pool.webPort;
        QVERIFY2(waitFor([&] { return httpRequest(port, "GET", "/index.php").status == 200; }, 15000),
                 "nginx with php-fpm did not serve the page");
    }

    // Starts the API of `f` on the port the pools' loader posts to. The loader finds the API
    // secret in its data folder ({data}/Zenk), which `f` must have as its base.
    void startOnThePoolsPort(ApiServerFixture& f) const
    {
        f.env->config.apiPort = m_apiPort;
        f.port = m_apiPort;
        f.server->start();
    }

    void poolData()
    {
        QTest::addColumn<QString>("pool");
        QTest::newRow("PHP only") << QStringLiteral("php");
        QTest::newRow("zenk extension") << QStringLiteral("extension");
    }

private slots:
    void initTestCase()
    {
        const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        QVERIFY2(!fpm.isEmpty() && !nginx.isEmpty(), "php-fpm8.2 and nginx are needed (scripts/setup installs them)");
        QVERIFY2(QFile::exists(loader()), qPrintable(loader()));
        QVERIFY2(!zenkExtension().isEmpty(), "the zenk extension is not built");
        QVERIFY(m_dir.isValid());
        m_apiPort = freePort();
        // Capture is on only when the settings say so.
        mustWriteFile(dataHome() + QStringLiteral("/Zenk/config/zenk.json"), "{\"dumps\": true}");
        startPool(QStringLiteral("php"), QString());
        startPool(QStringLiteral("extension"), zenkExtension());
    }

    void stoppedApiNeitherSlowsNorShowsInThePage_data() { poolData(); }
    void stoppedApiNeitherSlowsNorShowsInThePage()
    {
        QFETCH(QString, pool);
        const Pool& target = m_pools.at(pool);
        ApiServerFixture f(false, dataHome() + QStringLiteral("/Zenk"));
        startOnThePoolsPort(f);
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);

        qint64 ms = 0;
        // The worker opens its connection and keeps it: two pages, both captured.
        for (int i = 1; i <= 2; ++i) {
            const HttpResult r = page(target, i, &ms);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QByteArray("page ") + QByteArray::number(i));
        }
        QVERIFY(waitFor([&] { return pageCaptured(f, 1) && pageCaptured(f, 2); }, 5000));

        f.server->stop();
        QCoreApplication::processEvents();
        for (int i = 3; i <= 8; ++i) {
            const HttpResult r = page(target, i, &ms);
            QCOMPARE(r.status, 200);
            // Not a word of the stopped API: no warning, no notice.
            QCOMPARE(r.body, QByteArray("page ") + QByteArray::number(i));
            // A worker that waited for the API (a connect or write timeout) would hold
            // every following page for as long.
            QVERIFY2(ms < 1000, qPrintable(QStringLiteral("page %1 took %2 ms").arg(i).arg(ms)));
        }
        // Nor a word of it in PHP's log or in what the worker wrote to FPM's.
        QCOMPARE(target.phpLog(), QByteArray());
        QCOMPARE(phpLines(target.fpmLog()), QStringList());

        // With Zenk's extension a page's post leaves from a sending thread of the worker,
        // a few milliseconds after the page: the last page's post is given time to be
        // tried (and dropped) while the API is still away. Posts kept for later would
        // arrive once it is back, and are looked for below.
        QTest::qWait(300);
        // Back again: the worker's old connection is gone, its next post opens a new one.
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        const HttpResult r = page(target, 9, &ms);
        QCOMPARE(r.body, QByteArray("page 9"));
        QVERIFY(waitFor([&] { return pageCaptured(f, 9); }, 5000));
        // Nothing of the pages served while it was away arrives late.
        for (int i = 3; i <= 8; ++i) QVERIFY(!pageCaptured(f, i));
    }

    void pagesOfOneWorkerArriveInOrderOverItsConnection_data() { poolData(); }

    void pagesOfOneWorkerArriveInOrderOverItsConnection()
    {
        QFETCH(QString, pool);
        const Pool& target = m_pools.at(pool);
        ApiServerFixture f(false, dataHome() + QStringLiteral("/Zenk"));
        startOnThePoolsPort(f);
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        qint64 ms = 0;
        constexpr int pages = 40;
        for (int i = 0; i < pages; ++i) QCOMPARE(page(target, 100 + i, &ms).status, 200);
        // Every page's request envelope, none lost, in the order the pages ran.
        QList<QString> uris;
        QVERIFY(waitFor([&] {
            f.settle();
            uris.clear();
            for (const InsightsBatch& b : f.env->insightsBatches()) {
                if (b.envelope && b.envelope->uri) uris.append(*b.envelope->uri);
            }
            return uris.size() >= pages;
        }, 10000));
        QCOMPARE(uris.size(), pages);
        for (int i = 0; i < pages; ++i) QCOMPARE(uris.at(i), QStringLiteral("/index.php?i=%1").arg(100 + i));
    }
};

QTEST_GUILESS_MAIN(TestLoaderPool)
#include "tst_e2e_api_loaderpool.moc"
