#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

namespace zenk {

// Who listens on a loopback TCP port, from the kernel's socket tables (/proc/net/tcp and
// tcp6). A client of a fixed local port checks the listener's owner before it sends a
// secret there: another user could have taken the port first.
class PortOwner {
public:
    PortOwner() = delete;

    // The owner of the first LISTEN socket on `port` in one table's text, or none.
    static std::optional<uid_t> listenerInTable(const QByteArray& table, quint16 port);
    // The same over both tables of the running system (tcp first, then tcp6).
    static std::optional<uid_t> listener(quint16 port);
    // Reads the tables from `procNetDir` (a test may point it at a folder of its own).
    static std::optional<uid_t> listener(quint16 port, const QString& procNetDir);
};

} // namespace zenk
