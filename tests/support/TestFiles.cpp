#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

namespace zenk::test {

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
    return true;
}

void mustWriteFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    if (!writeFile(path, bytes, permissions))
        qFatal("cannot write %s", qPrintable(path));
}

void mustCopyFiles(const QString& source, const QString& target)
{
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        mustWriteFile(target + path.mid(source.size()), fileContents(path));
    }
}

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void useDataHomeWithBlank()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath()) + QStringLiteral("/Application Support");
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", data.toUtf8());
}

bool installDebianPhpAs(const QString& binFolder, const QString& digits)
{
    const QString php = binFolder + QStringLiteral("php") + digits;
    return QFile::link(QStringLiteral("/usr/bin/php8.2"), php)
           && writeFile(php + QStringLiteral("-fpm"),
                        "#!/bin/sh\nif [ \"$(id -u)\" = 0 ]; then set -- -R \"$@\"; fi\nexec /usr/sbin/php-fpm8.2 \"$@\"\n",
                        executableByAll);
}

QByteArray nginxTempPaths(const QString& folder)
{
    QByteArray directives;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        directives += QByteArray(kind) + "_temp_path \"" + folder.toUtf8() + "/" + kind + "\";\n";
    return directives;
}

} // namespace zenk::test
