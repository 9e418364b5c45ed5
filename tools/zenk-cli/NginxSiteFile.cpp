#include "CliSupport.h"
#include "ShippedResources.h"

#include "sites/KestroConfig.h"
#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zenk::cli {

namespace {

// The front controller nginx hands requests to, as the installed catch-all
// server names it; else the shipped resource beside this program.
QString frontControllerPath()
{
    if (const auto installed = installedFrontController())
        return *installed;
    return QDir::cleanPath(shippedResourcesDir() + QLatin1String("/kestro/server.php"));
}

int port(const char *key, int fallback)
{
    bool ok = false;
    const int p = sitepaths::settingValue(QString::fromLatin1(key), fallback).toString().toInt(&ok);
    return ok && p > 0 && p < 65536 ? p : fallback;
}

QString quoted(const QString &path)
{
    // Paths inside double quotes: a quote or backslash in them would end the string early.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    p.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + p + QLatin1Char('"');
}

QString phpLocation(const QString &socketVariable)
{
    // The same error pages and helper routes as the catch-all server.
    const QString errorPages = quoted(sitepaths::configDir() + QLatin1String("/error_pages/*.conf"));
    return QStringLiteral("    include %4;\n\n"
                          "    location ^~ /__zenk_static__/ {\n"
                          "        internal;\n"
                          "        alias /;\n"
                          "    }\n\n"
                          "    location / {\n"
                          "        include fastcgi_params;\n"
                          "        fastcgi_param SCRIPT_FILENAME %1;\n"
                          "        fastcgi_param ZENK_KESTRO_CONFIG %2;\n"
                          "        fastcgi_pass %3;\n"
                          "    }\n")
        .arg(quoted(frontControllerPath()), quoted(kestroPath()), socketVariable, errorPages);
}

} // namespace

std::expected<void, QString> writeNginxSiteFile(const QString &host, const std::optional<QString> &phpDigits)
{
    const QString path = nginxFolder() + QLatin1Char('/') + host;
    const QString crt = certificatesFolder() + QLatin1Char('/') + host + QLatin1String(".crt");
    const QString key = certificatesFolder() + QLatin1Char('/') + host + QLatin1String(".key");
    const bool secured = QFileInfo::exists(crt) && QFileInfo::exists(key);
    if (!secured && !phpDigits) {
        // Nothing of its own left: the catch-all server takes the site again.
        QFile::remove(path);
        return {};
    }

    const KestroConfig config = KestroConfig::load();
    const QString loopback = config.loopback.isEmpty() ? QStringLiteral("127.0.0.1") : config.loopback;
    const int httpPort = port("zenk_http_port", 80);
    const int httpsPort = port("zenk_https_port", 443);
    const QString names = host.toLower() + QStringLiteral(" www.") + host.toLower() + QStringLiteral(" *.") + host.toLower();
    // The FPM pool of the isolated version, or the global one.
    const QString socket = phpDigits ? QStringLiteral("$zenk_sock_") + *phpDigits : QStringLiteral("$zenk_sock");

    QString text;
    if (phpDigits)
        text += QStringLiteral("# ISOLATED_PHP_VERSION=") + *phpDigits + QLatin1Char('\n');
    text += QStringLiteral("# Written by zenk for %1; it is rewritten by secure, unsecure, isolate and unisolate.\n\n").arg(host);
    if (secured) {
        const QString httpsSuffix = httpsPort == 443 ? QString() : QLatin1Char(':') + QString::number(httpsPort);
        text += QStringLiteral("server {\n"
                               "    listen %1:%2;\n"
                               "    server_name %3;\n"
                               "    return 301 https://$host%4$request_uri;\n"
                               "}\n\n")
                    .arg(loopback)
                    .arg(httpPort)
                    .arg(names, httpsSuffix);
        text += QStringLiteral("server {\n"
                               "    listen %1:%2 ssl http2;\n"
                               "    server_name %3;\n"
                               "    root /;\n"
                               "    charset utf-8;\n"
                               "    client_max_body_size 128M;\n\n"
                               "    ssl_certificate %4;\n"
                               "    ssl_certificate_key %5;\n"
                               "    ssl_protocols TLSv1.2 TLSv1.3;\n\n")
                    .arg(loopback)
                    .arg(httpsPort)
                    .arg(names, quoted(crt), quoted(key));
    } else {
        text += QStringLiteral("server {\n"
                               "    listen %1:%2;\n"
                               "    server_name %3;\n"
                               "    root /;\n"
                               "    charset utf-8;\n"
                               "    client_max_body_size 128M;\n\n")
                    .arg(loopback)
                    .arg(httpPort)
                    .arg(names);
    }
    text += phpLocation(socket);
    text += QStringLiteral("}\n");
    if (auto w = saveToFile(path, text.toUtf8()); !w)
        return std::unexpected(QStringLiteral("Couldn't write ") + path + QStringLiteral(": ") + w.error());
    return {};
}

} // namespace zenk::cli
