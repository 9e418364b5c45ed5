#include "sites/SiteEnvFile.h"

#include "sites/SiteServiceMutation.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

namespace zenk::SiteEnvFile {

namespace {

void logLine(const QString &text)
{
    std::fprintf(stderr, "[ZenkAI] %s\n", qPrintable(text));
    std::fflush(stderr);
}

bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

struct Line
{
    qsizetype start;
    qsizetype end; // first terminator character, or the text's end
};

// Every line of the text, each ending before its terminator; "\r\n" is one
// terminator, so no line starts between its two characters.
QList<Line> linesOf(const QString &text)
{
    QList<Line> out;
    qsizetype s = 0;
    const qsizetype n = text.size();
    while (true) {
        qsizetype e = s;
        while (e < n && !isLineTerminator(text.at(e)))
            ++e;
        out.push_back({s, e});
        if (e >= n)
            break;
        s = (text.at(e) == QLatin1Char('\r') && e + 1 < n && text.at(e + 1) == QLatin1Char('\n')) ? e + 2 : e + 1;
    }
    return out;
}

bool isLineOfKey(const QString &text, const Line &line, const QString &key)
{
    const qsizetype len = key.size();
    if (key.isEmpty() || line.end - line.start < len + 1)
        return false;
    return QStringView(text).mid(line.start, len) == key && text.at(line.start + len) == QLatin1Char('=');
}

bool hasLineOfKey(const QString &text, const QString &key)
{
    for (const Line &l : linesOf(text))
        if (isLineOfKey(text, l, key))
            return true;
    return false;
}

QString readText(const QString &path, bool *ok = nullptr)
{
    auto bytes = readFile(path);
    if (!bytes) {
        if (ok)
            *ok = false;
        return {};
    }
    QStringDecoder dec(QStringDecoder::Utf8);
    QString text = dec(*bytes);
    if (ok)
        *ok = !dec.hasError();
    return dec.hasError() ? QString() : text;
}

// Writes the site's .env, and says in the log when Zenk has just put settings into a
// file that other users can read.
std::expected<void, QString> writeEnv(const QString &path, const QString &text)
{
    auto written = writeEnvFile(path, text.toUtf8());
    if (written)
        if (const auto exposed = readableByOthers(path))
            zenk::logLine(QStringLiteral("[Sites] ") + *exposed);
    return written;
}

QString trimBlanks(QString v)
{
    qsizetype b = 0, e = v.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(v.at(b)))
        ++b;
    while (e > b && blank(v.at(e - 1)))
        --e;
    return v.mid(b, e - b);
}

std::optional<QString> trimmedValue(const QString &key, const QString &env)
{
    auto v = value(key, env);
    if (!v)
        return std::nullopt;
    return trimBlanks(*v);
}

// "CACHE_STORE", or the fallback key when the first has no line.
std::optional<QString> trimmedValueEither(const QString &first, const QString &second, const QString &env)
{
    if (hasLineOfKey(env, first))
        return trimmedValue(first, env);
    return trimmedValue(second, env);
}

QString setOrAppend(const QString &key, const QString &v, const QString &text)
{
    return hasLineOfKey(text, key) ? replaceLines(key, v, text) : appendLine(key, v, text);
}

} // namespace

QString envPath(const QString &site) { return QDir(site).filePath(QStringLiteral(".env")); }
QString backupPath(const QString &site) { return QDir(site).filePath(QStringLiteral(".env.zenk-services.bak")); }

std::expected<void, QString> writeEnvFile(const QString &path, const QByteArray &bytes)
{
    // The mode of what the path leads to (a linked .env keeps its target's).
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    const QFileDevice::Permissions mode = exists ? QFile::permissions(path) : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return saveToFile(path, bytes, mode);
}

std::optional<QString> readableByOthers(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & (S_IRGRP | S_IROTH)))
        return std::nullopt;
    return QStringLiteral("%1 can be read by other users of this computer (mode %2), and it holds the site's passwords. "
                          "chmod 600 on it keeps them to you.")
        .arg(path)
        .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
}

QStringList managedKeys(SiteServiceCategory c)
{
    switch (c) {
    case SiteServiceCategory::Database:
        return {"DB_CONNECTION", "DB_HOST", "DB_PORT", "DB_USERNAME", "DB_PASSWORD", "DB_URI"};
    case SiteServiceCategory::Queue:
        return {"QUEUE_CONNECTION", "REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD"};
    case SiteServiceCategory::Cache:
        return {"CACHE_DRIVER", "CACHE_STORE", "REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD"};
    case SiteServiceCategory::Broadcasting:
        return {"BROADCAST_CONNECTION", "BROADCAST_DRIVER", "VORTEL_APP_ID", "VORTEL_APP_KEY",
                "VORTEL_APP_SECRET",    "VORTEL_HOST",      "VORTEL_PORT",   "VORTEL_SCHEME"};
    }
    return {};
}

std::optional<QString> value(const QString &key, const QString &text)
{
    for (const Line &l : linesOf(text))
        if (isLineOfKey(text, l, key))
            return text.mid(l.start + key.size() + 1, l.end - l.start - key.size() - 1);
    return std::nullopt;
}

std::optional<QString> databaseName(const QString &siteAt)
{
    bool ok = false;
    const QString text = readText(envPath(siteAt), &ok);
    if (!ok)
        return std::nullopt;
    auto v = value(QStringLiteral("DB_DATABASE"), text);
    if (!v)
        return std::nullopt;
    QString s = v->trimmed();
    if (!s.isEmpty() && (s.front() == QLatin1Char('"') || s.front() == QLatin1Char('\''))) {
        const QChar q = s.front();
        const qsizetype close = s.indexOf(q, 1);
        return close < 0 ? s.mid(1) : s.mid(1, close - 1);
    }
    static const QRegularExpression comment(QStringLiteral("\\s+#.*$"));
    const auto m = comment.match(s);
    if (m.hasMatch())
        s.remove(m.capturedStart(), m.capturedLength());
    return s;
}

QMap<QString, QString> parseEnvLines(const QString &text)
{
    QMap<QString, QString> out;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = trimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = trimBlanks(line.left(eq));
        if (key.isEmpty())
            continue;
        out.insert(key, line.mid(eq + 1));
    }
    return out;
}

QString replaceLines(const QString &key, const QString &v, const QString &text)
{
    QString out = text;
    const auto lines = linesOf(text);
    // Back to front so earlier positions stay valid.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (isLineOfKey(text, *it, key))
            out.replace(it->start, it->end - it->start, key + QLatin1Char('=') + v);
    return out;
}

QString removeLines(const QString &key, const QString &text)
{
    QString out = text;
    const auto lines = linesOf(text);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!isLineOfKey(text, *it, key))
            continue;
        qsizetype len = it->end - it->start;
        if (it->end < text.size() && text.at(it->end) == QLatin1Char('\n'))
            ++len;
        out.remove(it->start, len);
    }
    return out;
}

QString appendLine(const QString &key, const QString &v, const QString &text)
{
    QString out = text;
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
    out += key + QLatin1Char('=') + v + QLatin1Char('\n');
    return out;
}

Backup readBackup(const QString &siteAt)
{
    const QString path = backupPath(siteAt);
    auto bytes = readFile(path);
    if (!bytes)
        return {};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &err);
    bool shapeOk = err.error == QJsonParseError::NoError && doc.isObject();
    if (shapeOk)
        for (const QJsonValue &v : doc.object())
            shapeOk = shapeOk && v.isObject();
    if (!shapeOk) {
        logLine(QStringLiteral("backup file unreadable, treating as empty: ") + path);
        return {};
    }
    Backup backup;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QMap<QString, BackupValue> entry;
        const QJsonObject keys = it.value().toObject();
        for (auto k = keys.begin(); k != keys.end(); ++k) {
            if (k.value().isNull())
                entry.insert(k.key(), std::nullopt);
            else if (k.value().isString())
                entry.insert(k.key(), k.value().toString());
        }
        backup.insert(it.key(), entry);
    }
    return backup;
}

void writeBackup(const Backup &backup, const QString &siteAt)
{
    const QString path = backupPath(siteAt);
    if (backup.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QJsonObject root;
    for (auto it = backup.begin(); it != backup.end(); ++it) {
        QJsonObject entry;
        for (auto k = it.value().begin(); k != it.value().end(); ++k)
            entry.insert(k.key(), k.value() ? QJsonValue(*k.value()) : QJsonValue(QJsonValue::Null));
        root.insert(it.key(), entry);
    }
    // QJsonObject keeps its members sorted by name at every level. The backup is Zenk's
    // own file and holds the passwords it replaced: only the user reads it.
    auto written = saveToFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written)
        logLine(QStringLiteral("SiteEnvFile.writeBackup failed: ") + written.error());
}

bool apply(const QMap<QString, QString> &envVars, SiteServiceCategory category, const QString &siteAt)
{
    // A key or value with a line break would write lines nobody asked for.
    for (auto it = envVars.begin(); it != envVars.end(); ++it) {
        const QString both = it.key() + it.value();
        if (it.key().isEmpty() || std::any_of(both.begin(), both.end(), isLineTerminator)) {
            logLine(QStringLiteral("SiteEnvFile.apply failed: the setting ") + it.key().left(64)
                    + QStringLiteral(" holds a line break"));
            return false;
        }
    }
    QString text = readText(envPath(siteAt));
    Backup backup = readBackup(siteAt);
    const QString raw = rawValue(category);
    if (!backup.contains(raw)) {
        QMap<QString, BackupValue> snapshot;
        for (const QString &key : managedKeys(category))
            snapshot.insert(key, value(key, text));
        backup.insert(raw, snapshot);
        writeBackup(backup, siteAt);
    }
    const QMap<QString, BackupValue> snapshot = backup.value(raw);

    // QMap iterates in ascending key order.
    QList<QPair<QString, QString>> toAppend;
    for (auto it = envVars.begin(); it != envVars.end(); ++it) {
        if (hasLineOfKey(text, it.key()))
            text = replaceLines(it.key(), it.value(), text);
        else
            toAppend.append({it.key(), it.value()});
    }
    for (const auto &[k, v] : toAppend)
        text = appendLine(k, v, text);

    for (const QString &key : managedKeys(category)) {
        if (envVars.contains(key))
            continue;
        const auto saved = snapshot.find(key);
        if (saved != snapshot.end() && saved.value())
            text = setOrAppend(key, *saved.value(), text);
        else
            text = removeLines(key, text);
    }

    auto written = writeEnv(envPath(siteAt), text);
    if (!written) {
        logLine(QStringLiteral("SiteEnvFile.apply failed: ") + written.error());
        return false;
    }
    return true;
}

bool clear(SiteServiceCategory category, const QString &siteAt)
{
    Backup backup = readBackup(siteAt);
    const QString raw = rawValue(category);
    if (!backup.contains(raw))
        return true;
    QString text = readText(envPath(siteAt));
    const auto saved = backup.value(raw);
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (it.value())
            text = setOrAppend(it.key(), *it.value(), text);
        else
            text = removeLines(it.key(), text);
    }
    auto written = writeEnv(envPath(siteAt), text);
    if (!written) {
        logLine(QStringLiteral("SiteEnvFile.clear write failed: ") + written.error());
        return false;
    }
    backup.remove(raw);
    writeBackup(backup, siteAt);
    return true;
}

std::optional<QString> matchedRedisServiceID(const QString &env, const QList<SiteServiceRecord> &services)
{
    QList<SiteServiceRecord> candidates;
    for (const auto &s : services)
        if (s.type == QLatin1String("redis") || s.type == QLatin1String("valkey"))
            candidates << s;
    if (hasLineOfKey(env, QStringLiteral("REDIS_PORT"))) {
        const QString port = *trimmedValue(QStringLiteral("REDIS_PORT"), env);
        for (const auto &c : candidates)
            if (c.port == port)
                return c.id;
        return std::nullopt;
    }
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.first().id;
}

std::optional<QString> matchedServiceID(SiteServiceCategory category, const QString &env,
                                        const QList<SiteServiceRecord> &services)
{
    switch (category) {
    case SiteServiceCategory::Database: {
        const auto conn = trimmedValue(QStringLiteral("DB_CONNECTION"), env);
        if (!conn || *conn == QLatin1String("sqlite"))
            return std::nullopt;
        auto driverOf = [](const QString &type) -> QString {
            if (type == QLatin1String("mysql") || type == QLatin1String("mariadb"))
                return QStringLiteral("mysql");
            if (type == QLatin1String("postgresql"))
                return QStringLiteral("pgsql");
            return type;
        };
        QList<SiteServiceRecord> candidates;
        for (const auto &s : services)
            if (driverOf(s.type) == *conn)
                candidates << s;
        if (candidates.isEmpty())
            return std::nullopt;
        if (const auto port = trimmedValue(QStringLiteral("DB_PORT"), env))
            for (const auto &c : candidates)
                if (c.port == *port)
                    return c.id;
        return candidates.first().id;
    }
    case SiteServiceCategory::Queue: {
        const auto conn = trimmedValue(QStringLiteral("QUEUE_CONNECTION"), env);
        if (conn != QStringLiteral("redis"))
            return std::nullopt;
        return matchedRedisServiceID(env, services);
    }
    case SiteServiceCategory::Cache: {
        const auto v = trimmedValueEither(QStringLiteral("CACHE_STORE"), QStringLiteral("CACHE_DRIVER"), env);
        if (v != QStringLiteral("redis"))
            return std::nullopt;
        return matchedRedisServiceID(env, services);
    }
    case SiteServiceCategory::Broadcasting: {
        const auto v = trimmedValueEither(QStringLiteral("BROADCAST_CONNECTION"), QStringLiteral("BROADCAST_DRIVER"), env);
        if (v != QStringLiteral("vortel"))
            return std::nullopt;
        for (const auto &s : services)
            if (s.type == QLatin1String("vortel"))
                return s.id;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<QString> matchedNativeOption(SiteServiceCategory category, const QString &env)
{
    QString key;
    std::optional<QString> v;
    switch (category) {
    case SiteServiceCategory::Database:
        key = QStringLiteral("DB_CONNECTION");
        v = trimmedValue(key, env);
        break;
    case SiteServiceCategory::Queue:
        key = QStringLiteral("QUEUE_CONNECTION");
        v = trimmedValue(key, env);
        break;
    case SiteServiceCategory::Cache:
        key = hasLineOfKey(env, QStringLiteral("CACHE_STORE")) ? QStringLiteral("CACHE_STORE") : QStringLiteral("CACHE_DRIVER");
        v = trimmedValue(key, env);
        break;
    case SiteServiceCategory::Broadcasting:
        key = hasLineOfKey(env, QStringLiteral("BROADCAST_CONNECTION")) ? QStringLiteral("BROADCAST_CONNECTION")
                                                                       : QStringLiteral("BROADCAST_DRIVER");
        v = trimmedValue(key, env);
        break;
    }
    if (!v)
        return std::nullopt;
    for (const auto &option : nativeOptions(category))
        if (option.envVars.value(key) == *v)
            return option.id;
    return std::nullopt;
}

CurrentSelection currentSelection(SiteServiceCategory category, const QString &siteAt,
                                  const QList<SiteServiceRecord> &services)
{
    bool ok = false;
    const QString env = readText(envPath(siteAt), &ok);
    if (!ok)
        return CurrentSelection::unmanaged();
    if (auto id = matchedServiceID(category, env, services))
        return CurrentSelection::service(*id);
    if (auto id = matchedNativeOption(category, env))
        return CurrentSelection::native(*id);
    return CurrentSelection::unmanaged();
}

bool applySelection(const CurrentSelection &selection, SiteServiceCategory category, const QString &siteAt,
                    const QList<SiteServiceRecord> &services, const std::optional<QString> &dbName)
{
    switch (selection.kind) {
    case CurrentSelection::Kind::Native: {
        for (const auto &option : nativeOptions(category)) {
            if (option.id != selection.id)
                continue;
            if (!apply(option.envVars, category, siteAt))
                return false;
            if (category == SiteServiceCategory::Database && option.id == QLatin1String("sqlite"))
                SiteServiceMutation::ensureSQLiteFile(option.envVars.value(QStringLiteral("DB_DATABASE")), siteAt);
            return true;
        }
        return false;
    }
    case CurrentSelection::Kind::Service: {
        for (const auto &service : services) {
            if (service.id != selection.id)
                continue;
            if (!serviceTypes(category).contains(service.type))
                return false;
            QMap<QString, QString> vars = parseEnvLines(service.environmentVariables);
            const auto extra = categoryVariables(service.type, category);
            for (auto it = extra.begin(); it != extra.end(); ++it)
                vars.insert(it.key(), it.value());
            if (category == SiteServiceCategory::Database) {
                vars.remove(QStringLiteral("DB_DATABASE"));
                if (dbName && !dbName->isEmpty())
                    vars.insert(QStringLiteral("DB_DATABASE"), *dbName);
            }
            return apply(vars, category, siteAt);
        }
        return false;
    }
    case CurrentSelection::Kind::Unmanaged:
        return clear(category, siteAt);
    }
    return false;
}

QList<NativeServiceOption> nativeOptions(SiteServiceCategory c)
{
    switch (c) {
    case SiteServiceCategory::Database:
        return {{"sqlite", "SQLite", {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "database/database.sqlite"}}}};
    case SiteServiceCategory::Queue:
        return {{"sync", "Sync", {{"QUEUE_CONNECTION", "sync"}}},
                {"database", "Database", {{"QUEUE_CONNECTION", "database"}}}};
    case SiteServiceCategory::Cache:
        return {{"array", "Array", {{"CACHE_STORE", "array"}, {"CACHE_DRIVER", "array"}}},
                {"database", "Database", {{"CACHE_STORE", "database"}, {"CACHE_DRIVER", "database"}}},
                {"file", "File", {{"CACHE_STORE", "file"}, {"CACHE_DRIVER", "file"}}}};
    case SiteServiceCategory::Broadcasting:
        return {{"log", "Log", {{"BROADCAST_CONNECTION", "log"}, {"BROADCAST_DRIVER", "log"}}},
                {"null", "None", {{"BROADCAST_CONNECTION", "null"}, {"BROADCAST_DRIVER", "null"}}}};
    }
    return {};
}

QStringList serviceTypes(SiteServiceCategory c)
{
    switch (c) {
    case SiteServiceCategory::Database: return {"mysql", "mariadb", "postgresql", "mongodb"};
    case SiteServiceCategory::Queue:
    case SiteServiceCategory::Cache: return {"redis", "valkey"};
    case SiteServiceCategory::Broadcasting: return {"vortel"};
    }
    return {};
}

QMap<QString, QString> categoryVariables(const QString &type, SiteServiceCategory c)
{
    const bool redis = type == QLatin1String("redis") || type == QLatin1String("valkey");
    if (c == SiteServiceCategory::Queue && redis)
        return {{"QUEUE_CONNECTION", "redis"}};
    if (c == SiteServiceCategory::Cache && redis)
        return {{"CACHE_DRIVER", "redis"}, {"CACHE_STORE", "redis"}};
    if (c == SiteServiceCategory::Broadcasting && type == QLatin1String("vortel"))
        return {{"BROADCAST_CONNECTION", "vortel"}, {"BROADCAST_DRIVER", "vortel"}};
    return {};
}

QList<SiteServiceRecord> installedServices(SiteServiceCategory c, const QList<SiteServiceRecord> &in)
{
    const QStringList types = serviceTypes(c);
    QList<SiteServiceRecord> out;
    for (const auto &s : in)
        if (types.contains(s.type))
            out << s;
    return out;
}

QList<AvailableServiceEntry> serviceChoices(SiteServiceCategory c, const QList<SiteServiceRecord> &installed,
                                            const QList<AvailableServiceEntry> &available)
{
    const QStringList types = serviceTypes(c);
    QSet<QString> installedTypes;
    for (const auto &s : installed)
        installedTypes.insert(s.type);
    QSet<QString> seen;
    QList<AvailableServiceEntry> out;
    for (const auto &a : available) {
        if (!types.contains(a.type) || installedTypes.contains(a.type) || seen.contains(a.type))
            continue;
        seen.insert(a.type);
        out << a;
    }
    // Character-code order (upper-case before lower-case).
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.label < b.label; });
    return out;
}

} // namespace zenk::SiteEnvFile
