#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace zenk::test {

// Owner read/write/execute (0700), and the same readable and runnable by all (0755).
inline constexpr QFileDevice::Permissions ownerExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
inline constexpr QFileDevice::Permissions executableByAll = ownerExecutable | QFileDevice::ReadGroup
                                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                            | QFileDevice::ExeOther;

// Writes `bytes` to `path`, creating its folder first, and sets `permissions` when given.
// False when the file could not be opened for writing.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {});

// writeFile for set-up steps: a file that cannot be written ends the run (qFatal), since
// every later check would fail for a reason it doesn't show.
void mustWriteFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {});

// mustWriteFile for every file under `source`, at the same relative path under `target`.
void mustCopyFiles(const QString& source, const QString& target);

// The file's bytes, or "<missing>" when it can't be read (a failed comparison then says why).
QByteArray fileContents(const QString& path);

// Points XDG_DATA_HOME at "<XDG_DATA_HOME>/Application Support", so the product's base
// folder has a blank in its path as it does on a real desktop.
void useDataHomeWithBlank();

// Makes Debian's PHP 8.2 the "installed" PHP <digits> in `binFolder` (which ends in "/"):
// php<digits> links to /usr/bin/php8.2 and php<digits>-fpm runs php-fpm8.2 (with -R when
// root, which FPM needs there and the product's own builds would not). False when either
// could not be made.
[[nodiscard]] bool installDebianPhpAs(const QString& binFolder, const QString& digits);

// nginx directives for an http block that keep every temporary file of the server inside
// `folder`. Without them nginx falls back to the distribution's /var/lib/nginx folders,
// which exist only once a root nginx has run on the machine.
QByteArray nginxTempPaths(const QString& folder);

} // namespace zenk::test
