#include "shell/UrlScheme.h"

#include "settings/KeyboardShortcuts.h"

#include <QStringList>
#include <QUrl>

namespace zenk {

namespace {

struct RawUrl {
    QString scheme;
    QString host;
    QString path;
    std::optional<QString> query;
};

// Splits the text without normalising anything (QUrl lower-cases the scheme and
// re-encodes the query, and both must be seen as given).
std::optional<RawUrl> splitUrl(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    RawUrl url;
    url.scheme = text.left(colon);
    QString rest = text.mid(colon + 1);
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        url.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        url.host = slash >= 0 ? rest.left(slash) : rest;
        url.path = slash >= 0 ? rest.mid(slash) : QString();
    } else {
        url.path = rest;
    }
    return url;
}

QString lastPiece(const QString& component)
{
    return component.split(QLatin1Char('=')).constLast();
}

} // namespace

UrlSchemeAction parseUrlSchemeAction(const QString& text)
{
    const auto url = splitUrl(text);
    if (!url || url->scheme != QLatin1String("zenk"))
        return {};

    if (url->host == QLatin1String("oauth"))
        return {UrlSchemeAction::Kind::oauth, text, {}, {}, {}};

    if (url->host == QLatin1String("create-site")) {
        if (!url->query)
            return {};
        const QStringList components = url->query->split(QLatin1Char('&'));
        UrlSchemeAction action{UrlSchemeAction::Kind::createSite, text, {}, {}, {}};
        bool haveKit = false;
        for (const QString& component : components) {
            if (component.contains(QLatin1String("starter-kit"))) {
                action.starterKit = lastPiece(component);
                haveKit = true;
                break;
            }
        }
        if (!haveKit)
            return {};
        for (const QString& component : components) {
            if (component.contains(QLatin1String("name"))) {
                action.name = lastPiece(component);
                break;
            }
        }
        return action;
    }

    if (url->host == QLatin1String("settings")) {
        std::optional<QString> pane;
        if (url->query) {
            for (const QString& item : url->query->split(QLatin1Char('&'))) {
                const qsizetype equals = item.indexOf(QLatin1Char('='));
                const QString name = QUrl::fromPercentEncoding((equals >= 0 ? item.left(equals) : item).toUtf8());
                if (name != QLatin1String("pane"))
                    continue;
                if (equals >= 0)
                    pane = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
                break;
            }
        }
        if (!pane) {
            QString path = QUrl::fromPercentEncoding(url->path.toUtf8());
            while (path.startsWith(QLatin1Char('/')))
                path.remove(0, 1);
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            pane = path;
        }
        if (*pane != QLatin1String("ai"))
            return {};
        return {UrlSchemeAction::Kind::settingsPane, text, {}, {}, *pane};
    }

    if (url->host == QLatin1String("applications"))
        return {UrlSchemeAction::Kind::applications, text, {}, {}, {}};

    if (url->host == QLatin1String("shortcut")) {
        const QString name = url->path.mid(1);
        if (!url->path.startsWith(QLatin1Char('/')) || !KeyboardShortcuts::names().contains(name))
            return {};
        return {UrlSchemeAction::Kind::shortcut, text, {}, {}, {}, name};
    }

    return {};
}

} // namespace zenk
