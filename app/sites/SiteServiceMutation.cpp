#include "sites/SiteServiceMutation.h"

#include "sites/SiteEnvFile.h"
#include "sites/SiteTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

namespace zenk::SiteServiceMutation {

namespace {

bool isSecretKey(const QString &key)
{
    return key.contains(QLatin1String("PASSWORD")) || key.contains(QLatin1String("SECRET"));
}

bool readsTrue(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    return false;
}

QString asText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d, 'f', -1);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

} // namespace

ToolCall serviceOptions(const std::optional<SiteServiceRecord> &service)
{
    ToolCall call;
    if (!service)
        return call;
    QMap<QString, QString> vars = SiteEnvFile::parseEnvLines(service->environmentVariables);
    vars.remove(QStringLiteral("DB_DATABASE"));
    for (auto it = vars.begin(); it != vars.end(); ++it) {
        if (isSecretKey(it.key())) {
            call.arguments << QStringLiteral("--env=") + it.key();
            call.environment.insert(QStringLiteral("ZENK_ENV_") + it.key(), it.value());
        } else {
            call.arguments << QStringLiteral("--env=") + it.key() + QLatin1Char('=') + it.value();
        }
    }
    return call;
}

QJsonObject runCommandLineTool(const QStringList &arguments, const QProcessEnvironment &environment)
{
    const QByteArray out = SiteTool::output(arguments, {QString(), environment}).trimmed();
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    return doc.isObject() ? doc.object() : QJsonObject();
}

std::optional<QString> createDatabase(const QString &name, const QString &siteAt,
                                      const std::optional<SiteServiceRecord> &service)
{
    const ToolCall options = serviceOptions(service);
    QStringList args{QStringLiteral("db:create"), QStringLiteral("--json")};
    args << options.arguments << QStringLiteral("--") << name << siteAt;
    const QJsonObject reply = runCommandLineTool(args, options.environment);
    if (readsTrue(reply.value(QLatin1String("success"))))
        return std::nullopt;
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (error.isString())
        return error.toString();
    return QStringLiteral("Couldn't create the ") + name + QStringLiteral(" database");
}

std::expected<QStringList, QString> listDatabases(const QString &siteAt, const std::optional<SiteServiceRecord> &service)
{
    const ToolCall options = serviceOptions(service);
    QStringList args{QStringLiteral("db:list"), siteAt, QStringLiteral("--json")};
    args << options.arguments;
    const QJsonObject reply = runCommandLineTool(args, options.environment);
    const QJsonValue dbs = reply.value(QLatin1String("databases"));
    if (dbs.isArray()) {
        QStringList names;
        for (const QJsonValue &v : dbs.toArray())
            names << asText(v);
        return names;
    }
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (error.isString())
        return std::unexpected(error.toString());
    return std::unexpected(QStringLiteral("Zenk couldn't list the databases on this server"));
}

std::optional<QString> useDatabase(const QString &name, const QString &siteAt, bool create)
{
    QStringList args{QStringLiteral("db:use"), QStringLiteral("--json")};
    if (create)
        args << QStringLiteral("--create");
    args << QStringLiteral("--") << name << siteAt;
    const QJsonObject reply = runCommandLineTool(args);
    if (readsTrue(reply.value(QLatin1String("success"))))
        return std::nullopt;
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (error.isString())
        return error.toString();
    return QStringLiteral("Failed to update .env");
}

void ensureSQLiteFile(const std::optional<QString> &atPath, const QString &siteAt)
{
    if (!atPath || atPath->isEmpty() || *atPath == QLatin1String(":memory:"))
        return;
    const QString path = atPath->startsWith(QLatin1Char('/')) ? *atPath : QDir(siteAt).filePath(*atPath);
    if (QFileInfo::exists(path))
        return;
    const QFileInfo parent(QFileInfo(path).absolutePath());
    if (!parent.exists() || !parent.isDir())
        return;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        std::fprintf(stderr, "[ZenkAI] SiteServiceMutation: couldn't create %s\n", qPrintable(path));
        std::fflush(stderr);
    }
}

} // namespace zenk::SiteServiceMutation
