#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace zenk {

// One running copy per user and helper: the first one listens on a socket in a folder
// of the user's own (mode 0700, so no other user can reach it); a later launch hands its
// arguments (a "zenk://" URL from the desktop's handler, for instance) to the first one
// and ends (with its activation token). Two copies of one user that talk to the same helper would take each other's
// nginx, dnsmasq and local names there (the helper keeps one of each per user), whatever
// their homes or runtime folders: so the socket is named after that helper's socket and
// lives in a folder found from the user id alone. Copies with helpers of their own (the
// tests, each with its own helper socket) run side by side.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The window system's activation token this launch was given (XDG_ACTIVATION_TOKEN,
    // else DESKTOP_STARTUP_ID), taken out of the environment so that no program this
    // process starts inherits it; empty without one.
    static QString takeLaunchToken();
    // socketPathFor(the helper socket this process talks to).
    static QString defaultSocketPath();
    // /tmp/zenk-<uid>/instance-<16 hex digits of the helper socket's canonical path>.sock;
    // the folder is made 0700 and must be the user's own (else the runtime folder holds it).
    static QString socketPathFor(const QString& helperSocket);
    QString socketPath() const { return m_socketPath; }

    // Hands the arguments to a running copy, with the window system's activation token
    // this launch was given (so the running copy may bring its window forward); true once
    // it confirmed them.
    bool forward(const QStringList& arguments, int timeoutMs = 5000, const QString& activationToken = {});
    // Starts listening (replacing a stale socket); false with a log line on failure.
    bool listen();
    bool isListening() const;

    // Forward to a running copy, or become the running copy. True when another copy runs:
    // it took the arguments, or it holds the socket without answering (busy or hung), which
    // a later launch must not take from it. Launches of one user pass this one at a time.
    bool forwardOrListen(const QStringList& arguments, const QString& activationToken = {});

signals:
    // `activationToken`: the later launch's token, empty when it had none.
    void messageReceived(const QStringList& arguments, const QString& activationToken);

private:
    void acceptConnection();
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace zenk
