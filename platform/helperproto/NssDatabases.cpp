#include "platform/helperproto/NssDatabases.h"

#include <QDir>
#include <QFileInfo>

namespace zenk {

QStringList firefoxProfileRoots(const QString& home)
{
    return {home + QStringLiteral("/.mozilla/firefox"), home + QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox"),
            home + QStringLiteral("/snap/firefox/common/.mozilla/firefox")};
}

QList<NssDatabase> userNssDatabases(const QString& home)
{
    QList<NssDatabase> databases{
        {NssDatabase::Kind::chromium, home + QStringLiteral("/.pki/nssdb"), QStringLiteral("Chromium and Chrome")}};
    const QStringList roots = firefoxProfileRoots(home);
    const QStringList packagings{QString(), QStringLiteral("Flatpak "), QStringLiteral("Snap ")};
    for (qsizetype i = 0; i < roots.size(); ++i) {
        const QDir root(roots[i]);
        for (const QString& profile : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString folder = root.filePath(profile);
            if (!QFileInfo(folder + QStringLiteral("/cert9.db")).isFile())
                continue;
            // Profile folders are "<random>.<name>": the name is what the user knows.
            const QString name = profile.contains(u'.') ? profile.section(u'.', 1) : profile;
            databases.append({NssDatabase::Kind::firefox, folder,
                              QStringLiteral("Firefox %1(%2)").arg(packagings[i], name)});
        }
    }
    return databases;
}

} // namespace zenk
