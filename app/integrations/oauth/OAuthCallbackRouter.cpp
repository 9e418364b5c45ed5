/*
 * Matches incoming callback URLs to waiting sign-ins by their `state` value. Each handler is taken
 * out of the table before it runs, so it serves one callback at most.
 */
#include "integrations/oauth/OAuthCallbackRouter.h"

#include <QUrl>
#include <QUrlQuery>

namespace zenk {

OAuthCallbackRouter &OAuthCallbackRouter::shared()
{
    static OAuthCallbackRouter *instance = new OAuthCallbackRouter;
    return *instance;
}

OAuthCallbackRouter::OAuthCallbackRouter(QObject *parent)
    : QObject(parent)
{
}

bool OAuthCallbackRouter::registerFlow(const QString &state, Handler handler)
{
    if (state.isEmpty() || !handler)
        return false;
    m_flows.insert(state, std::move(handler));
    return true;
}

bool OAuthCallbackRouter::cancelFlow(const QString &state)
{
    return m_flows.remove(state) > 0;
}

bool OAuthCallbackRouter::route(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("zenk") || parsed.host() != QLatin1String("oauth"))
        return false;
    const QUrlQuery query(parsed);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    auto it = m_flows.find(state);
    if (state.isEmpty() || it == m_flows.end())
        return false;
    // Moved out and erased before the call, because the handler may register or cancel flows
    // itself, which could invalidate the iterator. If the URL repeats a key, the last value wins
    // in the map.
    Handler handler = std::move(it.value());
    m_flows.erase(it);
    QVariantMap values;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        values.insert(key, value);
    handler(values);
    return true;
}

} // namespace zenk
