#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace zenk {

// The application's in-process notification centre: one object whose signal carries
// a notification name ("ServiceChangeNotification", "NewPHPVersionInstalled", ...) and
// its user info. Listeners connect to `notified` and filter by name.
class AppEvents : public QObject {
    Q_OBJECT
public:
    static AppEvents& shared();

    // Emits `notified` on the thread of the caller; connect with a queued or auto
    // connection to receive it on the listener's thread.
    void notify(const QString& name, const QVariantMap& userInfo = {});

signals:
    void notified(const QString& name, const QVariantMap& userInfo);

private:
    AppEvents() = default;
};

} // namespace zenk
