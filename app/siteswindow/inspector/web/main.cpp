// zenk-preview-renderer: renders site preview pages for the application, which starts it
// with --socket PATH and drives it over that socket (SitePreviewRendererChannel). It runs on
// Qt's offscreen platform with every display variable dropped, so nothing it shows can reach
// the user's screen, whatever the desktop's window system.
#include "siteswindow/inspector/SitePreviewRendererChannel.h"
#include "siteswindow/inspector/web/WebSitePreviewRenderer.h"

#include <QApplication>
#include <QBuffer>
#include <QCborMap>
#include <QCommandLineParser>
#include <QLocalSocket>

#include <cstdio>

using namespace zenk;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        qunsetenv(name);
    // No display means no GL: the web engine paints in software.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        flags += " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenk-preview-renderer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders site previews for Zenk; Zenk starts it."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("socket"), QStringLiteral("The application's socket to serve."), QStringLiteral("path")});
    parser.process(app);
    const QString path = parser.value(QStringLiteral("socket"));
    if (path.isEmpty()) {
        std::fprintf(stderr, "zenk-preview-renderer: --socket PATH is required\n");
        return 2;
    }
    auto *socket = new QLocalSocket;
    socket->connectToServer(path);
    if (!socket->waitForConnected(10000)) {
        std::fprintf(stderr, "zenk-preview-renderer: cannot connect to %s: %s\n", qPrintable(path),
                     qPrintable(socket->errorString()));
        delete socket;
        return 1;
    }

    using Channel = SitePreviewRendererChannel;
    Channel channel(socket);
    WebSitePreviewRenderer renderer;
    qint64 currentLoad = 0;
    QObject::connect(&renderer, &SitePreviewRenderer::navigationFinished, &channel, [&](bool ok) {
        channel.send({{Channel::typeKey, Channel::navigation},
                      {Channel::seqKey, currentLoad},
                      {Channel::okKey, ok},
                      {Channel::urlKey, renderer.currentUrl().toString(QUrl::FullyEncoded)}});
    });
    QObject::connect(&channel, &Channel::received, &renderer, [&](const QCborMap &message) {
        const QString type = message.value(Channel::typeKey).toString();
        const qint64 seq = message.value(Channel::seqKey).toInteger();
        if (type == Channel::load) {
            currentLoad = seq;
            const QUrl url(message.value(Channel::urlKey).toString());
            if (message.contains(Channel::htmlKey))
                renderer.loadHtml(message.value(Channel::htmlKey).toString(), url);
            else
                renderer.loadUrl(url);
        } else if (type == Channel::snapshot) {
            renderer.snapshot([&channel, seq](std::optional<QImage> image) {
                QCborMap answer{{Channel::typeKey, Channel::snapshot}, {Channel::seqKey, seq}};
                QByteArray png;
                QBuffer buffer(&png);
                if (image && buffer.open(QIODevice::WriteOnly) && image->save(&buffer, "PNG"))
                    answer.insert(Channel::pngKey, png);
                channel.send(answer);
            });
        }
    });
    // The application went away (or closed the link): nothing is left to render for.
    QObject::connect(&channel, &Channel::closed, &app, &QCoreApplication::quit);
    return app.exec();
}
