// The dump loader in a PHP-FPM worker behind nginx, as Zenk's pools run it: the worker
// keeps one connection to the API across pages. When the API stops while pages dump,
// the pages still answer at once and show nothing of it; when the API comes back, the
// worker's next page is captured again over a new connection.
#include "ApiServerFixture.h"
#include "tests/support/TestFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

QString loader() { return resourcesDir() + QStringLiteral("/kestro/dump-loader.php"); }

// A server process stopped the orderly way, so that an FPM master takes its worker along.
struct Server : QProcess {
    ~Server() override
    {
        if (state() != QProcess::NotRunning) {
            terminate();
            if (!waitForFinished(10000)) kill();
            waitForFinished(2000);
        }
    }
};

// Whether the batch of page i (its envelope and its dump) reached the server.
bool pageCaptured(const ApiServerFixture& f, int i)
{
    f.settle();
    const QString uri = QStringLiteral("/index.php?i=%1").arg(i);
    for (const InsightsBatch& b : f.env->insightsBatches()) {
        if (!b.envelope || b.envelope->uri.value_or(QString()) != uri) continue;
        for (const InsightsBatch::Payload& p : b.payloads) {
            if (p.dump.value("payload_type").toString() == QLatin1String("dump")) return true;
        }
    }
    return false;
}

} // namespace

class TestLoaderPool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    Server m_fpm;
    Server m_nginx;
    quint16 m_webPort = 0;
    quint16 m_apiPort = 0;

    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

    // One page; its body and how long the answer took.
    HttpResult page(int i, qint64* elapsedMs)
    {
        QElapsedTimer timer;
        timer.start();
        HttpResult r = httpRequest(m_webPort, "GET", "/index.php?i=" + QByteArray::number(i));
        *elapsedMs = timer.elapsed();
        return r;
    }

private slots:
    void initTestCase()
    {
        const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        QVERIFY2(!fpm.isEmpty() && !nginx.isEmpty(), "php-fpm8.2 and nginx are needed (scripts/setup installs them)");
        QVERIFY2(QFile::exists(loader()), qPrintable(loader()));
        QVERIFY(m_dir.isValid());
        const QString p = m_dir.path();
        m_apiPort = freePort();
        m_webPort = freePort();
        QVERIFY(QDir().mkpath(p + "/tmp"));
        // Every warning would show in the page.
        mustWriteFile(p + "/site/index.php", "<?php\ndump(['page' => (int) ($_GET['i'] ?? -1), 'marker' => 'pool-page']);\n"
                                             "echo 'page ', (int) ($_GET['i'] ?? -1);\n");
        // One worker, so every page goes through the same worker and its connection.
        mustWriteFile(p + "/fpm.conf",
                      QStringLiteral("[global]\npid = %1/fpm.pid\nerror_log = %1/fpm.log\ndaemonize = no\n"
                                     "[pool]\nlisten = %1/fpm.sock\npm = static\npm.max_children = 1\n%2"
                                     "php_admin_value[auto_prepend_file] = %3\nphp_admin_value[display_errors] = 1\n"
                                     "php_admin_value[html_errors] = 0\nphp_admin_value[error_reporting] = -1\n"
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
                          .arg(m_webPort)
                          .toUtf8());
        QStringList fpmArgs{"-n", "-y", p + "/fpm.conf", "-F"};
        if (geteuid() == 0) fpmArgs << "-R";
        m_fpm.setProcessChannelMode(QProcess::ForwardedChannels);
        m_fpm.start(fpm, fpmArgs);
        QVERIFY(m_fpm.waitForStarted());
        m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
        m_nginx.start(nginx, {"-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"});
        QVERIFY(m_nginx.waitForStarted());
        QVERIFY2(waitFor([&] { return httpRequest(m_webPort, "GET", "/index.php").status == 200; }, 15000),
                 "nginx with php-fpm did not serve the page");
    }

    void stoppedApiNeitherSlowsNorShowsInThePage()
    {
        // The loader finds the API secret in its data folder ({data}/Zenk).
        ApiServerFixture f(false, dataHome() + QStringLiteral("/Zenk"));
        f.env->config.apiPort = m_apiPort;
        f.port = m_apiPort;
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);

        qint64 ms = 0;
        // The worker opens its connection and keeps it: two pages, both captured.
        for (int i = 1; i <= 2; ++i) {
            const HttpResult r = page(i, &ms);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QByteArray("page ") + QByteArray::number(i));
        }
        QVERIFY(waitFor([&] { return pageCaptured(f, 1) && pageCaptured(f, 2); }, 5000));

        f.server->stop();
        QCoreApplication::processEvents();
        for (int i = 3; i <= 8; ++i) {
            const HttpResult r = page(i, &ms);
            QCOMPARE(r.status, 200);
            // Not a word of the stopped API: no warning, no notice.
            QCOMPARE(r.body, QByteArray("page ") + QByteArray::number(i));
            // A worker that waited for the API (a connect or write timeout) would hold
            // every following page for as long.
            QVERIFY2(ms < 1000, qPrintable(QStringLiteral("page %1 took %2 ms").arg(i).arg(ms)));
        }

        // Back again: the worker's old connection is gone, its next post opens a new one.
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        const HttpResult r = page(9, &ms);
        QCOMPARE(r.body, QByteArray("page 9"));
        QVERIFY(waitFor([&] { return pageCaptured(f, 9); }, 5000));
        // Nothing of the pages served while it was away arrives late.
        for (int i = 3; i <= 8; ++i) QVERIFY(!pageCaptured(f, i));
    }

    void pagesOfOneWorkerArriveInOrderOverItsConnection()
    {
        ApiServerFixture f(false, dataHome() + QStringLiteral("/Zenk"));
        f.env->config.apiPort = m_apiPort;
        f.port = m_apiPort;
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        qint64 ms = 0;
        constexpr int pages = 40;
        for (int i = 0; i < pages; ++i) QCOMPARE(page(100 + i, &ms).status, 200);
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
