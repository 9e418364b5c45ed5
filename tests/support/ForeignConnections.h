#pragma once

#include <QProcess>
#include <QString>

namespace zenk::test {

// Idle connections to a loopback port opened by another user (ZENK_OTHER_USER, through
// `sudo -n runuser`): a local account that floods a server with connections and sends
// nothing. They stay open until stop() or the object goes.
class ForeignConnections {
public:
    ForeignConnections() = default;
    ForeignConnections(const ForeignConnections&) = delete;
    ForeignConnections& operator=(const ForeignConnections&) = delete;
    ~ForeignConnections();

    // Opens `count` connections to 127.0.0.1:`port` and waits until the server has turned
    // away those it would not keep; false (with error()) when the other user cannot act.
    bool open(quint16 port, int count);
    void stop();

    // The connections the server kept open, and whose they are.
    int held() const { return m_held; }
    uint uid() const { return m_uid; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
    int m_held = 0;
    uint m_uid = 0;
};

} // namespace zenk::test
