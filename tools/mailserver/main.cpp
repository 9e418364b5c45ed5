// mailserver: the mail catcher. Accepts SMTP on 127.0.0.1, keeps every accepted message
// on disk, turns it into the mail record the application stores (attachments written
// under the attachment storage, in a folder named by the mail's id) and delivers it on
// the application's "/ws" socket.
//
//   mailserver --port=<smtp port> --attachmentStorage=<folder>/ --websocketPort=<api port>
//              [--maxMessageSize=<bytes>] [--maxRecipients=<n>]
//              [--maxConnections=<n>]
#include "Delivery.h"
#include "SmtpServer.h"
#include "Spool.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenk::mailserver;

namespace {

void printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int g_stopPipe[2] = {-1, -1};

void stopOnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

bool readNumber(const QString& text, qint64 min, qint64 max, qint64* out)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the catcher writes (spool, attachments, their folders) is the user's
    // mail: no access for anyone else, whichever library creates the file.
    ::umask(077);
    qint64 port = 2525, apiPort = 2304;
    QString storage;
    ServerLimits limits;
    for (const QString& arg : app.arguments().mid(1)) {
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = arg.left(eq);
        const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
        qint64 n = 0;
        bool ok = true;
        if (name == QLatin1String("--port")) ok = readNumber(value, 1, 65535, &port);
        else if (name == QLatin1String("--websocketPort")) ok = readNumber(value, 1, 65535, &apiPort);
        else if (name == QLatin1String("--attachmentStorage")) storage = value;
        else if (name == QLatin1String("--maxMessageSize")) { ok = readNumber(value, 1024, qint64(1) << 32, &n); limits.smtp.maxMessageSize = n; }
        else if (name == QLatin1String("--maxRecipients")) { ok = readNumber(value, 1, 100000, &n); limits.smtp.maxRecipients = int(n); }
        else if (name == QLatin1String("--maxConnections")) { ok = readNumber(value, 1, 10000, &n); limits.maxConnections = int(n); }
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "mailserver: unknown or invalid option %s\n", qPrintable(arg));
            return 2;
        }
    }
    if (storage.isEmpty()) {
        std::fprintf(stderr, "mailserver: --attachmentStorage=<folder> is required\n");
        return 2;
    }
    storage = QDir(storage).absolutePath();
    if (!QDir().mkpath(storage)) {
        std::fprintf(stderr, "mailserver: cannot create %s\n", qPrintable(storage));
        return 1;
    }
    // The attachment storage is {base}/Log/mail/; the API secret lives in {base}/config.
    const QString baseDir = QDir::cleanPath(storage + QStringLiteral("/../.."));

    Spool spool(storage + QStringLiteral("/.spool"));
    // The delivery has a thread of its own: building and answering its frames never
    // holds back the replies of the SMTP sessions on this one, which the clients wait for.
    QThread deliveryThread;
    deliveryThread.setObjectName(QStringLiteral("delivery"));
    deliveryThread.start();
    auto* deliveryContext = new QObject;
    deliveryContext->moveToThread(&deliveryThread);
    std::unique_ptr<Delivery> delivery;
    QMetaObject::invokeMethod(deliveryContext, [&] {
        delivery = std::make_unique<Delivery>(spool, storage, quint16(apiPort), baseDir);
    }, Qt::BlockingQueuedConnection);
    auto stopDelivery = qScopeGuard([&] {
        QMetaObject::invokeMethod(deliveryContext, [&] {
            delivery.reset();
            delete deliveryContext;
        }, Qt::BlockingQueuedConnection);
        deliveryThread.quit();
        deliveryThread.wait();
        // Conversions and syncs still running on the pool use the spool, which ends
        // right after this.
        QThreadPool::globalInstance()->waitForDone();
    });
    SmtpServer server(spool, limits);
    spool.setBusySenders([&server] { return server.busySessions(); });
    QSslCertificate certificate;
    QSslKey key;
    if (makeTlsIdentity(&certificate, &key)) server.setTlsIdentity(certificate, key);
    else printLine(QStringLiteral("STARTTLS is not offered: no certificate could be made"));
    QObject::connect(&server, &SmtpServer::accepted, delivery.get(), &Delivery::enqueue);
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        std::fprintf(stderr, "mailserver: cannot listen on 127.0.0.1:%lld: %s\n", port, qPrintable(server.errorString()));
        return 1;
    }
    printLine(QStringLiteral("Mail catcher listening on 127.0.0.1:%1, delivering to port %2").arg(port).arg(apiPort));
    QMetaObject::invokeMethod(delivery.get(), &Delivery::start);
    // SIGTERM and SIGINT end the catcher the orderly way, after it says what keeping its
    // mails cost: how many syncs the acknowledged ones shared.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, stopOnSignal);
        std::signal(SIGINT, stopOnSignal);
    }
    const int status = app.exec();
    const Spool::Counts counts = spool.counts();
    printLine(QStringLiteral("Kept %1 messages in %2 groups with %3 syncs").arg(counts.kept).arg(counts.groups).arg(counts.syncs));
    return status;
}
