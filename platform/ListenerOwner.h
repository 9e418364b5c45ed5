#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// Anyone may bind a free loopback port. A client that is about to send the API secret to
// 127.0.0.1 or [::1] first asks the kernel who owns the listening socket there: the uid of
// its LISTEN entry in /proc/net/tcp and /proc/net/tcp6. Only a listener of the client's
// own effective uid gets the secret.

// One entry of /proc/net/tcp or /proc/net/tcp6.
struct TcpTableEntry {
    QByteArray address;  // the local end: 16 bytes in network order, IPv4 as ::ffff:a.b.c.d
    quint16 port = 0;
    int state = 0;       // the kernel's TCP state; 0x0A is LISTEN
    uint uid = 0;
    QByteArray remoteAddress;  // the far end, as `address`
    quint16 remotePort = 0;
};

// The entries of the text of /proc/net/tcp or /proc/net/tcp6 (the two differ only in the
// width of their addresses). The heading and any line that does not parse are skipped.
QList<TcpTableEntry> parseTcpTable(QByteArrayView text);

// Who would take a connection to `host`:`port`, judged from the listening entries of both
// tables: one bound to that very address, or to the wildcard that covers it (0.0.0.0 for
// an IPv4 address, and "::", which also takes IPv4 unless it is IPv6-only, something the
// tables do not show). `host` is 16 bytes in network order, IPv4 as ::ffff:a.b.c.d.
struct LoopbackListener {
    enum class Owner { nobody, thisUser, otherUser };
    Owner owner = Owner::nobody;
    uint otherUid = 0;  // with otherUser: the first foreign uid found
};
LoopbackListener findLoopbackListener(QByteArrayView host, quint16 port, uint uid, const QList<TcpTableEntry>& entries);

// The uid of the server's end of the connection from `host`:`clientPort` to `host`:`port`
// (the socket the listener accepted for it, which takes the listener's uid); none when the
// tables hold no such end.
std::optional<uint> serverEndUid(QByteArrayView host, quint16 port, quint16 clientPort, const QList<TcpTableEntry>& entries);

// The uid of the socket whose own end is `local`:`localPort` and whose far end is
// `remote`:`remotePort` (addresses as in TcpTableEntry), listening sockets left out; none
// when the tables hold no such socket.
std::optional<uint> connectionEndUid(QByteArrayView local, quint16 localPort, QByteArrayView remote, quint16 remotePort,
                                     const QList<TcpTableEntry>& entries);

// For a loopback server: the uid of the client's end of a connection from
// `clientHost`:`clientPort` to `serverHost`:`serverPort` (IP addresses as text), read
// from /proc/net/tcp and /proc/net/tcp6 now; an error when no table lists that end.
std::expected<uint, QString> connectionClientUid(const QString& clientHost, quint16 clientPort, const QString& serverHost,
                                                 quint16 serverPort);

// For a server: the uid of the client's end of the TCP connection `fd` it accepted (the
// socket at the far end, when that end is on this machine); none when no socket here is
// that end (the client already went away). The kernel is asked for that one socket by the
// connection's addresses and ports (sock_diag), which costs the same however many sockets
// the machine holds; only where it cannot answer are /proc/net/tcp and tcp6 read.
std::optional<uint> acceptedClientUid(int fd);

// The uid of another user's socket listening where a connection to `host`:`port` would
// go; none when nothing listens there, the listener is this user's, or the tables cannot
// be read.
std::optional<uint> otherUsersListener(const QString& host, quint16 port);

// "Port 4421 is held by another user, zenkother (uid 1002): Zenk Devtools cannot use it."
// What a service or client says when a port it needs belongs to another user's socket:
// who holds it (the user's name when the system knows it) and what cannot use it.
QString portHeldByAnotherUser(quint16 port, uint uid, const QString& what);

// For a client of the loopback API: succeeds when what listens on `host`:`port` (an IP
// address such as "127.0.0.1" or "::1") belongs to this process's effective uid, and
// otherwise says why (nothing listens, another user's socket listens, the tables cannot
// be read). Reads /proc/net/tcp and /proc/net/tcp6 on every call.
std::expected<void, QString> verifyOwnListener(const QString& host, quint16 port);

// For a client already connected from local port `clientPort` to `host`:`port` that has
// sent nothing yet: succeeds when the server's end of that very connection belongs to this
// process's effective uid. Unlike a look at the listener, this leaves no moment in which
// another user's socket could take the place of the one checked.
std::expected<void, QString> verifyOwnServer(const QString& host, quint16 port, quint16 clientPort);

} // namespace zenk
