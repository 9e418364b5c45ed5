#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace zenk {

// One running copy per user: the first one listens on a socket in the user's runtime
// folder (mode 0700, so no other user can reach it); a later launch hands its
// arguments (a "zenk://" URL from the desktop's handler, for instance) to the first one
// and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/zenk/dev.zenk.Zenk.sock (Qt's private runtime folder when unset).
    static QString defaultSocketPath();
    QString socketPath() const { return m_socketPath; }

    // Hands the arguments to a running copy; true once it confirmed them.
    bool forward(const QStringList& arguments, int timeoutMs = 5000);
    // Starts listening (replacing a stale socket); false with a log line on failure.
    bool listen();
    bool isListening() const;

    // Forward to a running copy, or become the running copy. True when forwarded.
    bool forwardOrListen(const QStringList& arguments);

signals:
    void messageReceived(const QStringList& arguments);

private:
    void acceptConnection();
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace zenk
