/*
 * Sets up a local site whose PHP page names a subclass of Adminer and includes the distribution's
 * script. ensureSite() drives the rest: it checks that the script is there, writes the page only
 * when its bytes differ, and links the page's folder into the Sites folder. When page and link are
 * already right it changes nothing, so it can run again at any launch.
 */
#include "services/optional/DatabaseWebUi.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "sites/SiteServiceCategory.h"

#include <QDir>
#include <QFileInfo>

namespace zenk::DatabaseWebUi {

QString adminerScript()
{
    const QString configured = qEnvironmentVariable("ZENK_ADMINER_PHP");
    return configured.isEmpty() ? QStringLiteral("/usr/share/adminer/adminer.php") : configured;
}

QString siteFolder() { return Paths::baseDir() + QStringLiteral("/adminer/"); }

QString pageText(const QString& script)
{
    QString quoted = script;
    // Backslashes are doubled before quotes are escaped. In the other order the backslash just
    // added for a quote would be doubled too, and the quote would end the PHP string early. A path
    // /a'b becomes /a\'b.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    // Adminer's own login() stays: it refuses an empty password, and the server checks the
    // rest. Any local user can reach this page over loopback, so it never logs in by itself.
    return QStringLiteral(
               "<?php\n"
               "// Zenk's database web UI: the distribution's Adminer. Every login needs the\n"
               "// database's real user and password.\n"
               "function adminer_object() {\n"
               "    class ZenkAdminer extends Adminer {\n"
               "        function name() { return 'Zenk'; }\n"
               "    }\n"
               "    return new ZenkAdminer;\n"
               "}\n"
               "include '%1';\n")
        .arg(quoted);
}

std::expected<void, QString> ensureSite()
{
    const QString script = adminerScript();
    if (!QFileInfo(script).isFile())
        return std::unexpected(QStringLiteral("The database web UI needs the Debian package adminer (%1 is missing).").arg(script));
    const QString folder = siteFolder();
    const QString page = folder + QStringLiteral("index.php");
    const QByteArray text = pageText(script).toUtf8();
    if (auto current = readFile(page); !current || *current != text) {
        if (auto saved = saveToFile(page, text); !saved)
            return std::unexpected(saved.error());
    }
    const QString sites = Paths::kestroConfigPath() + QStringLiteral("Sites");
    if (!QDir().mkpath(sites))
        return std::unexpected(QStringLiteral("Cannot create ") + sites);
    const QString link = sites + u'/' + databaseWebUiSiteName();
    const QFileInfo existing(link);
    // cleanPath() drops the trailing slash, so the text can equal what symLinkTarget() reports;
    // with the slash a good link would be remade each time.
    const QString target = QDir::cleanPath(folder);
    // The link test comes first because exists() follows links and is false for one whose target
    // is gone.
    if (existing.isSymLink()) {
        if (existing.symLinkTarget() == target)
            return {};
        QFile::remove(link);
    } else if (existing.exists()) {
        return std::unexpected(link + QStringLiteral(" exists and is not a link; it was left alone."));
    }
    if (!QFile::link(target, link))
        return std::unexpected(QStringLiteral("Cannot link ") + link);
    return {};
}

} // namespace zenk::DatabaseWebUi
