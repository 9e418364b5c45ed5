/*
 * Answers the API from the disk, the process environment and the command-line tool, without the
 * application's other subsystems. Configuration reads and writes go through zenk.json under one
 * lock; the two user defaults come from a separate settings file, kept in memory under a second
 * lock and refreshed when the file's stamp changes. The folder and path methods are virtual, so a
 * subclass that overrides them also redirects the readers built on them. Running the tool and
 * probing a URL hold up the caller until they end.
 */
#include "api/DefaultApiEnvironment.h"

#include "capture/insights/InsightsPipeline.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>

namespace zenk {

DefaultApiEnvironment::DefaultApiEnvironment() = default;

QString DefaultApiEnvironment::baseDir() const
{
    // An unset variable and one set to nothing both read as empty, so either falls back to
    // ~/.local/share.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Zenk");
}

QString DefaultApiEnvironment::resourcesDir() const
{
    const QString env = qEnvironmentVariable("ZENK_RESOURCES");
    if (!env.isEmpty()) return env;
    // cleanPath folds the "..": a program in /opt/zenk/bin gives /opt/zenk/share/zenk.
    // ZENK_RESOURCES, when set, is returned exactly as written.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zenk"));
}

InsightsPipeline* DefaultApiEnvironment::insightsPipeline() const
{
    return &InsightsPipeline::shared();
}

ApiConfig DefaultApiEnvironment::loadConfig() const
{
    ApiConfig config;
    // The lock writeConfigKey holds for its whole read and save, so a read through this object
    // does not fall in the middle of one.
    std::lock_guard lock(m_configLock);
    const auto bytes = readFile(configDir() + QStringLiteral("/zenk.json"));
    if (!bytes) return config;
    // Text that is not valid JSON parses to an empty object, so, as with a missing file, the
    // result is the defaults of ApiConfig.
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    // The type is checked first, so a port written as the string "8080" keeps the default. A
    // number with a fraction, such as 80.5, does too, because toInt then returns its fallback.
    auto integer = [&](const char* key, int fallback) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() ? v.toInt(fallback) : fallback;
    };
    // Only a real JSON true or false counts; 1 or "true" keeps the default.
    auto boolean = [&](const char* key, bool fallback) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isBool() ? v.toBool() : fallback;
    };
    config.apiPort = integer("apiPort", config.apiPort);
    config.smtpPort = integer("smtpPort", config.smtpPort);
    config.mails = boolean("mails", config.mails);
    config.studio = boolean("studio", config.studio);
    config.dumps = boolean("dumps", config.dumps);
    config.dumpFontSize = integer("dumpFontSize", config.dumpFontSize);
    return config;
}

void DefaultApiEnvironment::writeConfigKey(const QString& key, const QJsonValue& value)
{
    // Held from the read to the save: two setters running together would otherwise both start from
    // the old file, and the later save would drop the other's key. The mutex is not recursive, so
    // loadConfig() must not be called from here.
    std::lock_guard lock(m_configLock);
    const QString path = configDir() + QStringLiteral("/zenk.json");
    QJsonObject o;
    if (const auto bytes = readFile(path)) o = QJsonDocument::fromJson(*bytes).object();
    o.insert(key, value);
    // A failed save is logged and goes no further; the setters return nothing, so their callers do
    // not learn of it.
    if (auto saved = saveToFile(path, QJsonDocument(o).toJson(QJsonDocument::Indented)); !saved) {
        qInfo().noquote() << saved.error();
    }
}

void DefaultApiEnvironment::saveDumpFontSize(int size)
{
    writeConfigKey(QStringLiteral("dumpFontSize"), size);
}

QString DefaultApiEnvironment::tld() const
{
    const auto bytes = readFile(kestroConfigPath() + QStringLiteral("/config.json"));
    if (!bytes) return QStringLiteral("test");
    const QJsonValue tld = QJsonDocument::fromJson(*bytes).object().value(QLatin1String("tld"));
    // A missing, empty or non-string value gives "test", like a missing file.
    return tld.isString() && !tld.toString().isEmpty() ? tld.toString() : QStringLiteral("test");
}

QString DefaultApiEnvironment::appVersion() const
{
    return QCoreApplication::applicationVersion();
}

QString DefaultApiEnvironment::userDefaultsPath() const
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Zenk/Zenk.conf");
}

DefaultApiEnvironment::DefaultsSnapshot DefaultApiEnvironment::defaults() const
{
    // Read for every payload batch. The settings file is parsed again only when it
    // changed since the last read, and its stamp is looked at no more than once per
    // kDefaultsRecheck: a busy intake reads it thousands of times a second, and a
    // changed setting reaches the next batches a moment later at most.
    using Clock = std::chrono::steady_clock;
    constexpr auto kDefaultsRecheck = std::chrono::milliseconds(50);
    const auto now = Clock::now();
    std::lock_guard lock(m_settingsLock);
    // With a check at 0 ms, a call at 30 ms returns the kept values and one at 60 ms looks at the
    // file again. A thread that waited for the lock may hold a time earlier than the last check;
    // the negative difference also counts as recent.
    if (m_defaultsRead && now - m_defaultsCheckedAt < kDefaultsRecheck) return m_defaults;
    // The file's place is worked out once: it follows the environment the application
    // started with, and working it out again cost more than the stamp's look.
    if (m_defaultsPath.isEmpty()) {
        m_defaultsPath = userDefaultsPath();
        m_defaultsPathBytes = QFile::encodeName(m_defaultsPath);
    }
    const QString& path = m_defaultsPath;
    struct stat st {};
    // Modification time in nanoseconds, paired with the size: 2 s and 5 ns give 2000000005. A
    // missing file gets -1 for both, so its creation or removal changes the stamp like an edit
    // does.
    const QPair<qint64, qint64> stamp = ::stat(m_defaultsPathBytes.constData(), &st) == 0
                                            ? qMakePair(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size))
                                            : qMakePair(qint64(-1), qint64(-1));
    m_defaultsCheckedAt = now;
    // The flag forces the first read whatever the stamp is. Without a file, the list is then empty
    // and preservePayloads false.
    if (!m_defaultsRead || stamp != m_defaultsStamp) {
        QSettings settings(path, QSettings::IniFormat);
        m_defaults.hiddenKinds = settings.value(QStringLiteral("dumps_hidden_kinds")).toStringList();
        m_defaults.preservePayloads = settings.value(QStringLiteral("dumps_preserve_payloads"), false).toBool();
        m_defaultsStamp = stamp;
        m_defaultsRead = true;
    }
    // The copy is made before the lock is released, so the caller's snapshot is not affected by a
    // later refresh.
    return m_defaults;
}

// This and preservePayloads() each take their own snapshot, so two calls in a row may straddle a
// change of the file.
QStringList DefaultApiEnvironment::hiddenDumpKindNames() const { return defaults().hiddenKinds; }

bool DefaultApiEnvironment::preservePayloads() const { return defaults().preservePayloads; }

bool DefaultApiEnvironment::interceptDumps() const
{
    return loadConfig().dumps;
}

void DefaultApiEnvironment::setInterceptDumps(bool value)
{
    writeConfigKey(QStringLiteral("dumps"), value);
}

QString DefaultApiEnvironment::runTool(const QStringList& arguments)
{
    reportBlockingWait("the zenk tool");
    QProcess process;
    isolateChild(process);
    process.setProgram(binDir() + QStringLiteral("zenk"));
    process.setArguments(arguments);
    // The tool's error output goes to the application's own, so the returned text holds standard
    // output only.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(10000)) {
        qInfo().noquote() << "Failed to launch" << process.program() << process.errorString();
        return {};
    }
    // There is no time limit: the calling thread is blocked until the tool exits. The exit code is
    // not looked at, and an empty result can mean a failed launch or a tool that printed nothing.
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool DefaultApiEnvironment::isUrlReachable(const QString& url, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.head(request);
    // The nested loop turns the asynchronous request into a blocking call, yet other events of
    // this thread are still handled meanwhile, so the caller's code can be re-entered.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A backstop one second after the request's own limit: for 2000 ms the loop ends by 3000 ms
    // even if finished never arrives.
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    // Any answer below 500 shows a server is there, so 200 and 404 count while 502 does not.
    // Without an HTTP answer the attribute is absent, reads as 0 and gives false.
    return status >= 1 && status <= 499;
}

} // namespace zenk
