#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace zenk::test {

// A TCP listener that belongs to another user (ZENK_OTHER_USER, else "nobody"), started
// through `sudo -n runuser`: it plays whoever grabbed a loopback port while Zenk was away, and keeps
// everything its connections sent, so a test can check that a client sent it nothing.
class ForeignListener {
public:
    // Where it listens: 127.0.0.1, or the IPv6 wildcard "::" as an IPv6-only socket
    // (which may share a port with an IPv4 listener of someone else).
    enum class Address { loopbackV4, anyV6Only };

    ForeignListener() = default;
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;
    ~ForeignListener();

    // Listens on `port`; false (with error()) when it cannot, for instance without sudo.
    bool start(quint16 port, Address address = Address::loopbackV4);
    // Ends the listener and waits until its port is free.
    void stop();

    // Everything received so far, on all connections.
    QByteArray received();
    // The number of connections it accepted so far.
    int connections();
    uint uid() const { return m_uid; }
    QString error() const { return m_error; }

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_output;
    QString m_error;
    uint m_uid = 0;
};

} // namespace zenk::test
