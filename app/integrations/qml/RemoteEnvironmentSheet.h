#pragma once

#include "integrations/oauth/HttpExchange.h"
#include "sites/LinkedRemoteSite.h"

#include <QObject>
#include <QPointer>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

class SitesViewModel;

// The read-only .env sheet of a remote site's tab: whether it is open and whether its
// load still runs. The load answers on the main thread and holds no thread while it
// waits; its failure goes to the sites window's remote error. The Brennock and the Plumet
// tabs both hold one. The load's requests end when the sheet is closed or reset, or the
// tab goes with its window.
class RemoteEnvironmentSheet : public QObject
{
    Q_OBJECT
public:
    // Asynchronous: `done` gets the failure, or none when the site's env was filled. Its
    // requests belong to the owner it is given (and `done` is not called once it goes).
    using Loaded = std::function<void(const std::optional<RemoteSiteError> &failure)>;
    using Load = std::function<void(const RequestOwner &owner, Loaded done)>;

    explicit RemoteEnvironmentSheet(QObject *parent = nullptr);

    bool shown() const { return m_shown; }
    bool loading() const { return m_loading; }

    // Opens the sheet in its loading state and runs `load`.
    void open(Load load, SitesViewModel *sites);
    // Closed; a load still running is cancelled and its answer dropped.
    void close();
    // Closed and not loading; the answer of a load started before is dropped (the tab
    // shows another site now) and its requests cancelled.
    void reset();

    // The failure of a client's load, or none.
    template<typename T>
    static std::optional<RemoteSiteError> failureOf(const std::expected<T, RemoteSiteError> &result)
    {
        return result ? std::nullopt : std::optional<RemoteSiteError>(result.error());
    }

signals:
    void changed();

private:
    // The owner of the running load's requests; replaced (and so cancelled) by each
    // open, close and reset.
    void renewRequests();

    QObject *m_requests = nullptr;
    bool m_shown = false;
    bool m_loading = false;
    quint64 m_generation = 0;
};

} // namespace zenk
