#include "platform/ListenerOwner.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace zenk {

namespace {

constexpr int listenState = 0x0A;

QByteArray v4Mapped(const unsigned char* v4)
{
    QByteArray address(16, '\0');
    address[10] = char(0xff);
    address[11] = char(0xff);
    std::memcpy(address.data() + 12, v4, 4);
    return address;
}

std::optional<quint32> hexNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    quint32 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | quint32(digit);
    }
    return value;
}

// "0100007F" or four such words: the kernel prints each 32-bit word of the address as it
// lies in memory, read as a number in this machine's byte order. Copying the number back
// into memory therefore gives the address bytes in network order.
std::optional<QByteArray> address(QByteArrayView hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    unsigned char bytes[16];
    for (qsizetype word = 0; word * 8 < hex.size(); ++word) {
        const auto value = hexNumber(hex.sliced(word * 8, 8));
        if (!value)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    if (hex.size() == 8)
        return v4Mapped(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), 16);
}

// "0100007F:0900": the address and the port.
std::optional<std::pair<QByteArray, quint16>> endpoint(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    auto at = address(text.first(colon));
    const auto port = hexNumber(text.sliced(colon + 1));
    if (!at || !port || *port > 0xffff)
        return std::nullopt;
    return std::pair{std::move(*at), quint16(*port)};
}

std::optional<TcpTableEntry> parseLine(QByteArrayView line)
{
    // "  sl  local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    QByteArrayView fields[8];
    int count = 0;
    qsizetype at = 0;
    while (count < 8) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at == line.size())
            return std::nullopt;
        const qsizetype start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        fields[count++] = line.sliced(start, at - start);
    }
    if (!fields[0].endsWith(':'))
        return std::nullopt;
    const auto local = endpoint(fields[1]);
    const auto remote = endpoint(fields[2]);
    const auto state = hexNumber(fields[3]);
    bool uidOk = false;
    const uint uid = fields[7].toUInt(&uidOk);
    if (!local || !remote || !state || !uidOk)
        return std::nullopt;
    return TcpTableEntry{local->first, local->second, int(*state), uid, remote->first, remote->second};
}

std::expected<QByteArray, QString> readProcFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    return text;
}

} // namespace

QList<TcpTableEntry> parseTcpTable(QByteArrayView text)
{
    QList<TcpTableEntry> entries;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        if (auto entry = parseLine(line))
            entries.append(*entry);
    }
    return entries;
}

LoopbackListener findLoopbackListener(QByteArrayView host, quint16 port, uint uid, const QList<TcpTableEntry>& entries)
{
    static const QByteArray anyV6(16, '\0');
    static const QByteArray anyV4 = v4Mapped(reinterpret_cast<const unsigned char*>("\0\0\0\0"));
    if (host.size() != 16)
        return {};
    const bool hostIsV4 = host.first(12) == anyV4.first(12);
    LoopbackListener found;
    for (const TcpTableEntry& entry : entries) {
        if (entry.state != listenState || entry.port != port)
            continue;
        const bool covers = entry.address == host || entry.address == anyV6 || (hostIsV4 && entry.address == anyV4);
        if (!covers)
            continue;
        if (entry.uid != uid)
            return {LoopbackListener::Owner::otherUser, entry.uid};
        found.owner = LoopbackListener::Owner::thisUser;
    }
    return found;
}

std::optional<uint> connectionEndUid(QByteArrayView local, quint16 localPort, QByteArrayView remote, quint16 remotePort,
                                     const QList<TcpTableEntry>& entries)
{
    for (const TcpTableEntry& entry : entries) {
        if (entry.state != listenState && entry.port == localPort && entry.remotePort == remotePort && entry.address == local
            && entry.remoteAddress == remote)
            return entry.uid;
    }
    return std::nullopt;
}

std::optional<uint> serverEndUid(QByteArrayView host, quint16 port, quint16 clientPort, const QList<TcpTableEntry>& entries)
{
    return connectionEndUid(host, port, host, clientPort, entries);
}

namespace {

// What a check of `host`:`port` works on: the address as the entries hold it, the
// place as a client names it in messages, and the entries of both tables, read now.
struct SocketTables {
    QByteArray address;
    QString where;  // "127.0.0.1:2304", "[::1]:2304"
    QList<TcpTableEntry> entries;
};

// An IP address as the tables hold it: 16 bytes, IPv4 as ::ffff:a.b.c.d.
std::optional<QByteArray> addressBytes(const QString& host)
{
    const QByteArray text = host.toLatin1();
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, text.constData(), bytes) == 1)
        return v4Mapped(bytes);
    if (::inet_pton(AF_INET6, text.constData(), bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 16);
    return std::nullopt;
}

std::expected<SocketTables, QString> socketTables(const QString& host, quint16 port)
{
    SocketTables found;
    if (auto address = addressBytes(host))
        found.address = *address;
    else
        return std::unexpected(QStringLiteral("%1 is not an IP address").arg(host));
    found.where = (host.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto table = readProcFile(path);
        // Without IPv6 there is no tcp6 table, and no socket can be there either.
        if (!table && std::strcmp(path, "/proc/net/tcp6") == 0 && !QFile::exists(QString::fromLatin1(path)))
            continue;
        if (!table)
            return std::unexpected(QStringLiteral("cannot read %1 to see whose socket is on %2: %3")
                                       .arg(QString::fromLatin1(path), found.where, table.error()));
        found.entries += parseTcpTable(*table);
    }
    return found;
}

QString heldByAnotherUser(const QString& where, uint uid)
{
    return QStringLiteral("%1 is held by another user (uid %2), not by this user's Zenk").arg(where).arg(uid);
}

} // namespace

std::expected<void, QString> verifyOwnListener(const QString& host, quint16 port)
{
    const auto tables = socketTables(host, port);
    if (!tables)
        return std::unexpected(tables.error());
    const LoopbackListener listener = findLoopbackListener(tables->address, port, ::geteuid(), tables->entries);
    switch (listener.owner) {
    case LoopbackListener::Owner::thisUser:
        return {};
    case LoopbackListener::Owner::otherUser:
        return std::unexpected(heldByAnotherUser(tables->where, listener.otherUid));
    case LoopbackListener::Owner::nobody:
        break;
    }
    return std::unexpected(QStringLiteral("nothing listens on %1").arg(tables->where));
}

namespace {

// What the kernel said of one socket asked for by its two ends.
struct KernelAnswer {
    enum class Kind { found, none, cannotTell } kind = Kind::cannotTell;
    uint uid = 0;
};

constexpr int timeWaitState = 6;

bool isV4Mapped(QByteArrayView address)
{
    static const QByteArray prefix = QByteArray(10, '\0') + QByteArray(2, char(0xff));
    return address.size() == 16 && address.first(12) == prefix;
}

// Once the kernel has found one socket for this process, its "no such socket" is
// believed; before that it may only mean that it answers no such questions here (the
// TCP part of sock_diag missing), and the tables are read instead.
std::atomic<bool> g_kernelAnswers{false};

// Asks the kernel (sock_diag, one exact look-up) for the TCP socket whose own end is
// `local`:`localPort` and whose far end is `remote`:`remotePort`.
KernelAnswer askKernel(QByteArrayView local, quint16 localPort, QByteArrayView remote, quint16 remotePort)
{
    if (local.size() != 16 || remote.size() != 16)
        return {};
    const bool v4 = isV4Mapped(local) && isV4Mapped(remote);
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& request = message.request;
    request.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(localPort);
    request.id.idiag_dport = htons(remotePort);
    std::memcpy(request.id.idiag_src, local.data() + (v4 ? 12 : 0), v4 ? 4 : 16);
    std::memcpy(request.id.idiag_dst, remote.data() + (v4 ? 12 : 0), v4 ? 4 : 16);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The kernel answers while it takes the request; the wait only guards against one that
    // never does.
    const timeval wait{0, 500000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    KernelAnswer answer;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return answer;
    }
    alignas(nlmsghdr) char buffer[4096];
    ssize_t got;
    do
        got = ::recv(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    int left = int(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); got > 0 && NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            if (error->error == -ENOENT && g_kernelAnswers.load(std::memory_order_relaxed))
                answer.kind = KernelAnswer::Kind::none;
            return answer;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        g_kernelAnswers.store(true, std::memory_order_relaxed);
        // A listener (the look-up falls back to one on that address and port) or a
        // closed connection's remains are no socket of that connection's owner.
        if (found->idiag_state == listenState || found->idiag_state == timeWaitState
            || found->id.idiag_sport != request.id.idiag_sport || found->id.idiag_dport != request.id.idiag_dport) {
            answer.kind = KernelAnswer::Kind::none;
            return answer;
        }
        answer.kind = KernelAnswer::Kind::found;
        answer.uid = found->idiag_uid;
        return answer;
    }
    return answer;
}

// The uid of the socket whose own end is `local`:`localPort` and whose far end is
// `remote`:`remotePort`: the kernel's answer, else the tables'.
std::expected<uint, QString> socketOwner(QByteArrayView local, quint16 localPort, QByteArrayView remote, quint16 remotePort,
                                         const QString& serverHost, quint16 serverPort)
{
    const KernelAnswer answer = askKernel(local, localPort, remote, remotePort);
    const auto missing = [&] {
        return QStringLiteral("no socket on port %1 is connected to %2").arg(localPort).arg(
            (serverHost.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(serverHost).arg(serverPort));
    };
    if (answer.kind == KernelAnswer::Kind::found)
        return answer.uid;
    if (answer.kind == KernelAnswer::Kind::none)
        return std::unexpected(missing());
    const auto server = socketTables(serverHost, serverPort);
    if (!server)
        return std::unexpected(server.error());
    if (const auto uid = connectionEndUid(local, localPort, remote, remotePort, server->entries))
        return *uid;
    return std::unexpected(missing());
}

// An accepted socket's end as the tables hold it: 16 bytes, IPv4 as ::ffff:a.b.c.d.
std::optional<std::pair<QByteArray, quint16>> endOf(const sockaddr_storage& at)
{
    if (at.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(at);
        return std::pair{v4Mapped(reinterpret_cast<const unsigned char*>(&v4.sin_addr)), ntohs(v4.sin_port)};
    }
    if (at.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(at);
        return std::pair{QByteArray(reinterpret_cast<const char*>(&v6.sin6_addr), 16), ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

QString addressText(const QByteArray& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (isV4Mapped(address))
        ::inet_ntop(AF_INET, address.constData() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, address.constData(), text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

std::optional<uint> otherUsersListener(const QString& host, quint16 port)
{
    const auto tables = socketTables(host, port);
    if (!tables)
        return std::nullopt;
    const LoopbackListener listener = findLoopbackListener(tables->address, port, ::geteuid(), tables->entries);
    if (listener.owner != LoopbackListener::Owner::otherUser)
        return std::nullopt;
    return listener.otherUid;
}

std::expected<uint, QString> connectionClientUid(const QString& clientHost, quint16 clientPort, const QString& serverHost,
                                                 quint16 serverPort)
{
    const auto client = addressBytes(clientHost);
    if (!client)
        return std::unexpected(QStringLiteral("%1 is not an IP address").arg(clientHost));
    const auto server = addressBytes(serverHost);
    if (!server)
        return std::unexpected(QStringLiteral("%1 is not an IP address").arg(serverHost));
    return socketOwner(*client, clientPort, *server, serverPort, serverHost, serverPort);
}

std::optional<uint> acceptedClientUid(int fd)
{
    sockaddr_storage own{}, peer{};
    socklen_t ownSize = sizeof own, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return std::nullopt;
    const auto server = endOf(own);
    const auto client = endOf(peer);
    if (!server || !client)
        return std::nullopt;
    const auto uid = socketOwner(client->first, client->second, server->first, server->second, addressText(server->first),
                                 server->second);
    return uid ? std::optional<uint>(*uid) : std::nullopt;
}

QString portHeldByAnotherUser(quint16 port, uint uid, const QString& what)
{
    QString who = QStringLiteral("uid %1").arg(uid);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        who = QString::fromLocal8Bit(found->pw_name) + QStringLiteral(" (") + who + u')';
    return QStringLiteral("Port %1 is held by another user, %2: %3 cannot use it.").arg(port).arg(who, what);
}

std::expected<void, QString> verifyOwnServer(const QString& host, quint16 port, quint16 clientPort)
{
    const auto tables = socketTables(host, port);
    if (!tables)
        return std::unexpected(tables.error());
    const std::optional<uint> uid = serverEndUid(tables->address, port, clientPort, tables->entries);
    if (!uid)
        return std::unexpected(QStringLiteral("no socket on %1 takes the connection from port %2").arg(tables->where).arg(clientPort));
    if (*uid != ::geteuid())
        return std::unexpected(heldByAnotherUser(tables->where, *uid));
    return {};
}

} // namespace zenk
