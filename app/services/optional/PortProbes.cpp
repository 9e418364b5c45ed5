/*
 * Tells whether something listens on a loopback port, searches for a usable port, and turns text
 * into port numbers. Both searches share walk() and differ only in the test they pass to it. No
 * port is reserved, so an answer describes the moment of the probe.
 */
#include "services/optional/PortProbes.h"

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zenk {

namespace {

// noSocket says nothing about the port itself; since callers compare with free, it counts as not
// available.
enum class Probe { free, taken, noSocket };

Probe probe(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::noSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0 ? Probe::taken : Probe::free;
}

template <typename Accept>
std::optional<quint16> walk(quint16 start, int count, Accept accept)
{
    if (count < 1)
        return std::nullopt;
    // Wider than a port so that the step past 65535 ends the loop; 16 bits would wrap to 0. From
    // 65534 with a count of 5, just 65534 and 65535 are looked at.
    quint32 port = start;
    for (int looked = 0; looked < count && port <= 65535; ++looked, ++port) {
        if (accept(quint16(port)))
            return quint16(port);
    }
    return std::nullopt;
}

} // namespace

bool isPortAvailable(quint16 port) { return probe(port) == Probe::free; }

std::optional<quint16> findAvailablePort(quint16 start, int count, const QSet<quint16>& excluded)
{
    // The excluded set is asked first, which saves a connect for those ports.
    return walk(start, count, [&](quint16 port) { return !excluded.contains(port) && probe(port) == Probe::free; });
}

std::optional<quint16> firstPortNotExcluded(quint16 start, int count, const QSet<quint16>& excluded)
{
    return walk(start, count, [&](quint16 port) { return !excluded.contains(port); });
}

std::optional<quint16> parsePortNumber(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (text.at(0) == u'+' || text.at(0) == u'-')
        i = 1;
    if (i == text.size())
        return std::nullopt;
    quint32 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
        // Testing after each digit keeps the value from overflowing on long input: at most 65535
        // enters the next step, giving no more than 655359.
        if (value > 65535)
            return std::nullopt;
    }
    // "-0" is the only negative text an unsigned parser accepts.
    if (text.at(0) == u'-' && value != 0)
        return std::nullopt;
    return quint16(value);
}

std::optional<quint16> parseServicePort(const QString& text)
{
    // The length limit also refuses padded numbers that parsePortNumber() would take: "03306"
    // passes as 3306, "003306" does not.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const auto port = parsePortNumber(text);
    if (!port || *port < 1025)
        return std::nullopt;
    return port;
}

} // namespace zenk
