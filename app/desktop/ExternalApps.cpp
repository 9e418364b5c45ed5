#include "desktop/ExternalApps.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "desktop/Desktop.h"
#include "desktop/Terminal.h"

#include <QFileInfo>

namespace zenk {

namespace {

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

bool ExternalApp::isInstalled() const
{
    const QUrl parsed(m_url);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    return Desktop::shared().hasHandler(parsed.scheme());
}

void ExternalApp::open(const QString&) {}
void ExternalApp::openConnection(const DatabaseCredentials&) {}

const QStringList& TablePlus::installLocations()
{
    static const QStringList locations = {
        QStringLiteral("/usr/local/bin/tableplus"),
        QStringLiteral("/opt/tableplus/tableplus"),
        QStringLiteral("~/.local/bin/tableplus"),
        QStringLiteral("~/Applications/TablePlus.AppImage"),
        QStringLiteral("~/Downloads/TablePlus.AppImage"),
    };
    return locations;
}

std::optional<QString> TablePlus::installedExecutable()
{
    for (const QString& location : installLocations()) {
        const QString path = Paths::expandTilde(location);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

bool TablePlus::isInstalled() const
{
    return installedExecutable().has_value();
}

std::optional<TablePlus::Target> TablePlus::connectionTarget(const DatabaseCredentials& credentials)
{
    const QString database = encoded(credentials.database);
    const QString userInfo = encoded(credentials.username) + QLatin1Char(':') + encoded(credentials.password);
    const QString tail = QStringLiteral("@127.0.0.1:") + encoded(credentials.port) + QLatin1Char('/') + database
                         + QStringLiteral("?name=") + database;
    if (credentials.driver == QLatin1String("mysql"))
        return Target{Target::Kind::url, QStringLiteral("mysql://") + userInfo + tail};
    if (credentials.driver == QLatin1String("pgsql"))
        return Target{Target::Kind::url, QStringLiteral("postgresql://") + userInfo + tail};
    if (credentials.driver == QLatin1String("mongodb"))
        return Target{Target::Kind::url, QStringLiteral("mongodb://127.0.0.1:") + encoded(credentials.port) + QLatin1Char('/')
                                             + database + QStringLiteral("?name=") + database};
    if (credentials.driver == QLatin1String("sqlite"))
        return Target{Target::Kind::file, credentials.database};
    return std::nullopt;
}

void TablePlus::open(const QString& connectionUrl)
{
    const auto executable = installedExecutable();
    if (!executable || connectionUrl.isEmpty())
        return;
    Desktop::shared().startDetached(*executable, {connectionUrl});
}

void TablePlus::openConnection(const DatabaseCredentials& credentials)
{
    const auto executable = installedExecutable();
    const auto target = connectionTarget(credentials);
    if (!executable || !target)
        return;
    Desktop::shared().startDetached(*executable, {target->value});
}

QString IDEHelper::defaultIde()
{
    if (const auto stored = UserDefaults::stringValue(QStringLiteral("default_ide")); stored && !stored->isEmpty())
        return *stored;
    // The programs each editor installs on Linux, in the settings' order.
    static const QList<QPair<QString, QStringList>> editors = {
        {QStringLiteral("phpstorm"), {QStringLiteral("phpstorm"), QStringLiteral("phpstorm.sh"), QStringLiteral("pstorm")}},
        {QStringLiteral("vscode"), {QStringLiteral("code"), QStringLiteral("codium")}},
        {QStringLiteral("cursor"), {QStringLiteral("cursor")}},
        {QStringLiteral("sublime"), {QStringLiteral("subl"), QStringLiteral("sublime_text")}},
        {QStringLiteral("emacs"), {QStringLiteral("emacs"), QStringLiteral("emacsclient")}},
        {QStringLiteral("macvim"), {QStringLiteral("mvim")}},
        {QStringLiteral("zed"), {QStringLiteral("zed"), QStringLiteral("zeditor")}},
    };
    for (const auto& [editor, programs] : editors) {
        for (const QString& program : programs) {
            if (!Desktop::shared().findExecutable(program).isEmpty())
                return editor;
        }
    }
    return QStringLiteral("phpstorm");
}

QString IDEHelper::url(const QString& file, const std::optional<QString>& line)
{
    const QString editor = defaultIde();
    struct Form {
        QString prefix;
        QString lineSeparator;
    };
    Form form{QStringLiteral("phpstorm://open?file="), QStringLiteral("&line=")};
    if (editor == QLatin1String("vscode"))
        form = {QStringLiteral("vscode://file/"), QStringLiteral(":")};
    else if (editor == QLatin1String("cursor"))
        form = {QStringLiteral("cursor://file/"), QStringLiteral(":")};
    else if (editor == QLatin1String("sublime"))
        form = {QStringLiteral("subl://open?url=file://"), QStringLiteral("&line=")};
    else if (editor == QLatin1String("emacs"))
        form = {QStringLiteral("emacs://open?url=file://"), QStringLiteral("&line=")};
    else if (editor == QLatin1String("macvim"))
        form = {QStringLiteral("mvim://open?url=file://"), QStringLiteral("&line=")};
    else if (editor == QLatin1String("zed"))
        form = {QStringLiteral("zed://file/"), QStringLiteral(":")};
    QString result = form.prefix + file;
    if (line)
        result += form.lineSeparator + *line;
    return result;
}

bool Wrenlow::isInstalled()
{
    return Desktop::shared().hasHandler(QStringLiteral("wrenlow"));
}

QString Wrenlow::url(const QString& path)
{
    return QStringLiteral("wrenlow://?cwd=") + QString::fromLatin1(path.toUtf8().toBase64());
}

void Wrenlow::whenInstalledKnown(std::function<void(bool)> then)
{
    Desktop::whenHandlerKnown(QStringLiteral("wrenlow"), std::move(then));
}

void Wrenlow::open(const QString& path)
{
    whenInstalledKnown([path](bool installed) {
        if (installed) {
            const QUrl target(url(path));
            if (target.isValid())
                Desktop::shared().openUrl(target);
            return;
        }
        Terminal::openYerrow(path);
    });
}

} // namespace zenk
