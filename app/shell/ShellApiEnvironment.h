#pragma once

#include "api/AppApiEnvironment.h"

#include <QPointer>

namespace zenk {

class AppState;

// The internal API's environment inside the running application: the settings it reads
// and changes are AppState's (so a change from a route has the same effects as one from
// a window), and its notifications go to the desktop.
class ShellApiEnvironment : public AppApiEnvironment {
public:
    explicit ShellApiEnvironment(AppState& state);

    bool interceptDumps() const override;
    void setInterceptDumps(bool value) override;
    void syncInterceptDumpsFromConfig() override;
    bool watchViaCLI() const override;
    double minimumQueryDuration() const override;
    void setPayloadFilter(const QString& filter) override;
    void postUserNotification(const QString& title, const QString& body, const QVariantMap& userInfo) override;

private:
    QPointer<AppState> m_state;
};

} // namespace zenk
