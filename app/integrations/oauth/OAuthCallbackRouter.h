#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The one entry for sign-ins that come back through the application's URL scheme
// ("zenk://oauth?code=…&state=…"). A sign-in registers its pending flow under the
// random `state` it put into the authorisation address; the shell hands every oauth URL
// to route(), which gives the URL's query parameters to the flow that waits for that
// state and forgets it. A URL without a known state is ignored, so a forged or replayed
// callback reaches nothing. Main thread.
//
//   OAuthCallbackRouter::shared().registerFlow(state, [](const QVariantMap &query) { ... });
//   ...
//   OAuthCallbackRouter::shared().route(url);   // AppDelegate::openURLs, host "oauth"
class OAuthCallbackRouter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariantMap &query)>;

    static OAuthCallbackRouter &shared();
    explicit OAuthCallbackRouter(QObject *parent = nullptr);

    // Waits for the callback carrying `state`; a second registration of the same state
    // replaces the first. An empty state is refused (false).
    bool registerFlow(const QString &state, Handler handler);
    // Withdraws a pending flow (a cancelled sign-in); false when none waited.
    bool cancelFlow(const QString &state);
    bool isPending(const QString &state) const { return m_flows.contains(state); }

    // Hands the callback URL's query to the flow of its state; false (and nothing else)
    // for a URL that is not an oauth callback or whose state no flow waits for.
    bool route(const QString &url);

private:
    QHash<QString, Handler> m_flows;
};

} // namespace zenk
