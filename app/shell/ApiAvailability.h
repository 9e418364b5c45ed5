#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zenk {

class InternalAPIServer;
class ServiceAlerts;

// What the tray and the windows say about the internal API. While it serves (and
// before its first start, or after a deliberate stop) they say nothing; once a start
// failed they name the reason, since the dumps, the mails, the insights and the
// command-line tool all depend on it and otherwise fail without a word.
struct ApiAvailability {
    QString statusLine;   // the status menu's first item; empty while the API is fine
    QString detail;       // what that means, for the windows' banner
    QString toolTip;      // the tray icon's tool tip
    bool down() const { return !statusLine.isEmpty(); }
    bool operator==(const ApiAvailability&) const = default;
};

// From what the server publishes: `status` ("active", "inactive" or "error"), the
// reason it gives for being down and whether it is trying its port again.
ApiAvailability describeApiAvailability(const QString& status, const QString& reason, bool retrying);

// The API's availability for the views, following the server.
class ApiAvailabilityModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The API's availability is made by the application.")
    Q_PROPERTY(bool down READ down NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
public:
    explicit ApiAvailabilityModel(QObject* parent = nullptr);

    // Takes the server's state now and whenever it changes.
    void follow(InternalAPIServer& server);
    void set(const ApiAvailability& availability);

    const ApiAvailability& current() const { return m_current; }
    bool down() const { return m_current.down(); }
    QString statusLine() const { return m_current.statusLine; }
    QString detail() const { return m_current.detail; }

signals:
    void changed();

private:
    ApiAvailability m_current = describeApiAvailability(QStringLiteral("inactive"), {}, false);
};

// What the windows say while the helper is gone and nothing starts it again (the
// services' alerts), with the button of the tray's one action that restarts it.
class HelperAlertModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The helper's alert is made by the application.")
    Q_PROPERTY(bool lost READ lost NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine CONSTANT)
    Q_PROPERTY(QString actionTitle READ actionTitle CONSTANT)
public:
    explicit HelperAlertModel(QObject* parent = nullptr);

    // Follows the alerts; `restart` is the action that starts the helper again.
    void follow(ServiceAlerts& alerts, std::function<void()> restart);
    bool lost() const;
    QString statusLine() const;
    QString actionTitle() const;
    Q_INVOKABLE void restart();

signals:
    void changed();

private:
    QPointer<ServiceAlerts> m_alerts;
    std::function<void()> m_restart;
};

} // namespace zenk
