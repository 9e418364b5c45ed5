#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The folders and preferences of this installation that the sites model reads,
// in one place so that every reader agrees. Folder paths come without a
// trailing "/".
namespace zenk::sitepaths {

QString baseDir();           // the product's base folder
QString configDir();         // {base}/config
QString kestroConfigPath();  // {base}/config/kestro
QString binPath();           // {base}/bin
QString cliToolPath();       // {base}/bin/zenk

// A value of the application's preferences ($XDG_CONFIG_HOME/Zenk/Zenk.conf),
// read afresh.
QVariant settingValue(const QString &key, const QVariant &fallback = {});

// The product's PHP versions in their fixed order, and whether one is installed
// (both {bin}/php<MM> and {bin}/php<MM>-fpm exist).
QStringList phpVersionList();
bool isPhpInstalled(const QString &version);
// "8.5" when installed, else the first installed version of the list, else "8.5".
QString defaultPhpVersion();

} // namespace zenk::sitepaths

#include <functional>

namespace zenk::sitepaths {
// Where the sites model's unstructured log lines go: standard output by default
// (the application's log); the command-line tool sends them to standard error so
// that its standard output stays a clean reply.
void logLine(const QString &line);
void setLogSink(std::function<void(const QString &)> sink);
}
