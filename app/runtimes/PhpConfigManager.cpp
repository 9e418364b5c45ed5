/*
 * Reads and writes PHP limits in the php.ini files of the installed versions and carries the
 * upload size over to nginx's configuration. The two value setters share one path: normalise the
 * value, refuse a malformed limit, write through PhpConfigurationFile, then schedule an FPM
 * restart. Copying the default version's limits takes a separate path that writes three keys at
 * once, updates nginx and schedules no restart. The pending restart is a single shared timer,
 * replaced on each new edit, so these calls belong on the main thread.
 */
#include "runtimes/PhpConfigManager.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "runtimes/FpmServiceControl.h"
#include "runtimes/PhpConfigurationFile.h"
#include "runtimes/PhpVersion.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>


namespace zenk {

namespace {

QPointer<QTimer> g_restartTimer;

QString keepOnly(const QString& text, const QString& allowed)
{
    QString result;
    for (const QChar c : text)
        if (allowed.contains(c))
            result.append(c);
    return result;
}

// The limit keys only ever receive "-1" (memory), a whole number of megabytes or the
// empty value (removal). Anything else ("-M", "12-3M") would leave PHP with a broken
// limit, so it is refused instead of written.
bool isAcceptableLimit(const QString& key, const QString& value)
{
    static const QStringList limitKeys{QStringLiteral("memory_limit"), QStringLiteral("upload_max_filesize"),
                                       QStringLiteral("post_max_size")};
    if (!limitKeys.contains(key) || value.isEmpty())
        return true;
    if (key == QLatin1String("memory_limit") && value == QLatin1String("-1"))
        return true;
    // "0M" and "256M" pass, while "1G", "256" and an upload size of "-1" are refused.
    static const QRegularExpression megabytes(QStringLiteral("^[0-9]+M$"));
    return megabytes.match(value).hasMatch();
}

} // namespace

QString PhpConfigManager::phpIniPath(const QString& version)
{
    return Paths::phpVersionConfigPath(PhpVersion::digits(version)) + QStringLiteral("php.ini");
}

std::pair<QString, QString> PhpConfigManager::readLimits(const QString& version)
{
    QString memory = QString::fromLatin1(defaultMemoryLimit);
    QString upload = QString::fromLatin1(defaultUploadSize);
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        if (const auto value = file->value(QStringLiteral("memory_limit")))
            memory = value->value;
        if (const auto value = file->value(QStringLiteral("upload_max_filesize")))
            upload = value->value;
    }
    // The filter works character by character, so the minus sign has to be in the memory set, or
    // "-1" would come out as "1".
    return {keepOnly(memory, QStringLiteral("0123456789-")), keepOnly(upload, QStringLiteral("0123456789"))};
}

void PhpConfigManager::applyDefaultLimits(const QString& version)
{
    const auto [m, u] = readLimits(defaultPhpVersion());
    const QString memoryValue = m == QLatin1String("-1") ? m : m + QLatin1Char('M');
    const QString uploadValue = u + QLatin1Char('M');
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        // One batch means one save. Limits of "512" and "64" write 512M for memory and 64M for
        // both upload_max_filesize and post_max_size, as a POST body has to be large enough to
        // hold the uploaded file.
        const auto written = file->replace({{QStringLiteral("memory_limit"), memoryValue},
                                            {QStringLiteral("upload_max_filesize"), uploadValue},
                                            {QStringLiteral("post_max_size"), uploadValue}});
        if (!written) {
            logLine(QStringLiteral("Failed to apply config to PHP version ") + version + QStringLiteral(": ")
                    + written.error().toString());
            // Leaving here keeps nginx at its old body limit when PHP did not receive the new one.
            return;
        }
    }
    setNginxDirective(QStringLiteral("client_max_body_size"), uploadValue);
}

void PhpConfigManager::setNginxDirective(const QString& directive, const QString& value)
{
    // A lone "M" is a unit without a number; for client_max_body_size, 0 turns nginx's size check
    // off.
    const QString x = value == QLatin1String("M") ? QStringLiteral("0") : value;
    QStringList targets{Paths::nginxConfigPath() + QStringLiteral("zenk.conf")};
    const QDir sites(Paths::kestroNginxPath());
    for (const QString& name : sites.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        targets.append(sites.filePath(name));

    const QRegularExpression existing(QRegularExpression::escape(directive) + QStringLiteral(" [0-9]+M?;"));
    const QString replacement = directive + QLatin1Char(' ') + x + QLatin1Char(';');
    for (const QString& path : targets) {
        const auto bytes = readFile(path);
        if (!bytes)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*bytes);
        // Text that is not valid UTF-8 would be changed by decoding and encoding it again, so such
        // a file is left alone.
        if (decoder.hasError())
            continue;
        // The bare name decides the branch, so a directive in a form the pattern does not match,
        // such as "client_max_body_size 1g;", is kept and no second one is inserted. A match turns
        // "client_max_body_size 2M;" into "client_max_body_size 64M;".
        if (text.contains(directive)) {
            text.replace(existing, replacement);
        } else {
            text.replace(QStringLiteral("root /;\n"), QStringLiteral("root /;\n    ") + replacement + QLatin1Char('\n'));
        }
        (void)saveToFile(path, text.toUtf8());
    }
}

void PhpConfigManager::writeKey(const QString& key, const QString& value, const QString& version)
{
    auto file = PhpConfigurationFile::open(phpIniPath(version));
    if (!file)
        return;
    // A failure is logged and not passed on, so the loop over versions continues. Removing a key
    // that the file does not have also ends here, as a missingKey error.
    if (const auto written = file->replace(key, value); !written)
        logLine(QStringLiteral("Failed to update PHP config for ") + version + QStringLiteral(": ")
                + written.error().toString());
}

void PhpConfigManager::setValueForAllVersions(const QString& key, const QString& value)
{
    // A lone "M" becomes the empty value, which replace() takes as removal. The check comes before
    // the loop, so a refused value touches no php.ini and schedules no restart.
    const QString v = value == QLatin1String("M") ? QString() : value;
    if (!isAcceptableLimit(key, v)) {
        logLine(QStringLiteral("Refusing to write %1 = %2: not a valid limit").arg(key, v));
        return;
    }
    for (PhpVersion* version : installedPhpVersions())
        writeKey(key, v, version->version());
    scheduleRestart();
}

void PhpConfigManager::setValue(const QString& key, const QString& value, const QString& version)
{
    const QString v = value == QLatin1String("M") ? QString() : value;
    if (!isAcceptableLimit(key, v)) {
        logLine(QStringLiteral("Refusing to write %1 = %2: not a valid limit").arg(key, v));
        return;
    }
    writeKey(key, v, version);
    scheduleRestart();
}

void PhpConfigManager::scheduleRestart()
{
    if (g_restartTimer) {
        // Stopping the old timer restarts the delay: edits at 0, 1 and 2 seconds lead to one
        // restart at 3.5 seconds.
        g_restartTimer->stop();
        g_restartTimer->deleteLater();
    }
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(restartDelayMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        restartFpmServices();
        // The timer has no parent and frees itself; the QPointer then becomes null, so
        // restartTimer() reports nothing pending.
        timer->deleteLater();
    });
    g_restartTimer = timer;
    timer->start();
}

QTimer* PhpConfigManager::restartTimer()
{
    return g_restartTimer;
}

void PhpConfigManager::restartFpmServices()
{
    // The list is read when the timer fires, so it reflects the versions installed then, not those
    // at the time of the edit.
    for (PhpVersion* version : installedPhpVersions())
        FpmServiceControl::restart(version->version(), true);
}

} // namespace zenk
