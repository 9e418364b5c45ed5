/*
 * Maps stored mail ids to attachment folder names, and checks paths against the mail folder before
 * deleting or returning them. Both checks compare canonical paths, in which links and ".." are
 * already resolved, and a missing mail folder makes both refuse.
 */
#include "capture/mail/MailFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zenk {

QString externalMailId(const QString& stored)
{
    return QString(stored).remove(QStringLiteral("id_"));
}

bool removeMailFolder(const QString& mailFolder, const QString& externalId)
{
    // An empty id or "." would name the mail folder itself and ".." its parent, and a separator
    // would reach into another folder.
    if (externalId.isEmpty() || externalId == QLatin1String(".") || externalId == QLatin1String("..")
        || externalId.contains(u'/') || externalId.contains(u'\\') || externalId.contains(QChar(0)))
        return false;
    const QString base = QFileInfo(mailFolder).canonicalFilePath();
    if (base.isEmpty()) return false;
    const QString target = base + u'/' + externalId;
    const QFileInfo info(target);
    if (info.isSymLink()) return QFile::remove(target);   // never follow a link out of the folder
    // The link test has to come before this one, because isDir() follows links and would accept a
    // link to a folder.
    if (!info.isDir()) return false;
    if (QFileInfo(info.canonicalFilePath()).path() != base) return false;
    return QDir(target).removeRecursively();
}

QString attachmentPathInside(const QString& mailFolder, const QString& storedFilename)
{
    const QString base = QFileInfo(mailFolder).canonicalFilePath();
    const QFileInfo file(storedFilename);
    if (base.isEmpty() || storedFilename.isEmpty() || !file.isAbsolute()) return {};
    const QString canonical = file.canonicalFilePath();   // empty when missing
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) return {};
    // The added slash keeps a sibling out: with the base /data/mail, /data/mail2/a.pdf does not
    // pass.
    if (!canonical.startsWith(base + u'/')) return {};
    return canonical;
}

} // namespace zenk
