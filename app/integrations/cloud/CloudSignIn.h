#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace zenk::http {
class HttpServer;
struct Request;
}

namespace zenk::cloud {

class CloudAccounts;

// Connects cloud accounts through the browser: a one-shot listener on 127.0.0.1 (never
// another interface: nobody on the network may hand in a code), an authorization
// session bound to its port and to a random state, the browser sent there, and the code
// it brings back with that state, on the callback path, traded for one token per
// organisation. Main thread; the listener's threads only hand the code over.
class CloudSignIn : public QObject {
    Q_OBJECT
public:
    enum class Status { idle, startingServer, waitingForBrowser, exchanging, error };
    Q_ENUM(Status)

    CloudSignIn(QString baseURL, CloudAccounts* accounts, std::function<void(const QUrl&)> openBrowser,
                QObject* parent = nullptr);
    ~CloudSignIn() override;

    Status status() const { return m_status; }
    const QString& errorMessage() const { return m_error; }
    bool isBusy() const;
    // The listener's port while the browser is expected.
    std::optional<quint16> listenerPort() const;

    void setTimeoutSeconds(int seconds) { m_timeoutSeconds = seconds; }

    // Starts a sign-in. One that is still running ends as cancelled first.
    void connectAccount();
    void cancel();

    static QByteArray connectedPage();
    static QByteArray noCodePage();
    static QByteArray refusedPage();

    // The one path the service sends the browser back to.
    static inline const QString callbackPath = QStringLiteral("/callback");
    // The code of a request that may deliver one: a GET of the callback path whose
    // "state" is `state` and whose Origin, when it has one, is the cloud service's.
    static std::optional<QString> callbackCode(const http::Request& request, const QString& state,
                                               const QString& cloudOrigin);

signals:
    void statusChanged();
    // Once per sign-in: succeeded, or the message it failed with.
    void finished(bool ok, const QString& message);

private:
    void startListener();
    void createSession(quint16 port);
    void codeArrived(quint64 attempt, const QString& code);
    void exchange(const QString& code);
    void saveTokens(const QList<QPair<QString, QString>>& pairs);
    void fail(const QString& message);
    void setStatus(Status status, const QString& message = {});
    void stopListener();
    void endRequests();

    QString m_baseURL;
    CloudAccounts* m_accounts;
    std::function<void(const QUrl&)> m_openBrowser;
    // The running attempt's requests live as long as this: a cancel deletes it.
    QObject* m_requests = nullptr;
    QTimer* m_timeout;
    int m_timeoutSeconds = 900;
    Status m_status = Status::idle;
    QString m_error;
    std::unique_ptr<http::HttpServer> m_server;
    quint64 m_attempt = 0;
    QString m_state;          // the running attempt's, sent with the session request
    bool m_waiting = false;   // the browser is expected for m_attempt
};

} // namespace zenk::cloud
