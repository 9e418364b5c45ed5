#pragma once

#include "sites/LinkedRemoteSite.h"

#include <QObject>
#include <QPointer>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

class SitesViewModel;

// The read-only .env sheet of a remote site's tab: whether it is open and whether its
// load still runs. The load runs on the thread pool; its failure goes to the sites
// window's remote error. The Brennock and the Plumet tabs both hold one.
class RemoteEnvironmentSheet : public QObject
{
    Q_OBJECT
public:
    // Blocking; the failure, or none when the site's env was filled.
    using Load = std::function<std::optional<RemoteSiteError>()>;

    using QObject::QObject;

    bool shown() const { return m_shown; }
    bool loading() const { return m_loading; }

    // Opens the sheet in its loading state and runs `load`.
    void open(Load load, SitesViewModel *sites);
    void close();
    // Closed and not loading; the answer of a load started before is dropped (the tab
    // shows another site now).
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
    bool m_shown = false;
    bool m_loading = false;
    quint64 m_generation = 0;
};

} // namespace zenk
