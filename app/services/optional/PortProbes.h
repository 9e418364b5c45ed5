#pragma once

#include <QSet>

#include <optional>

namespace zenk {

// Loopback TCP port probes. They keep no state and run on the caller's thread; each probe
// is one blocking connect to 127.0.0.1 (a refused connect returns at once).

// True when nothing accepts connections on 127.0.0.1:port (false also when no socket can
// be made).
bool isPortAvailable(quint16 port);

// The first port from `start` that is not excluded and on which nothing listens, looking
// at no more than `count` ports (excluded ones count too) and at none above 65535.
std::optional<quint16> findAvailablePort(quint16 start, int count, const QSet<quint16>& excluded = {});

// The same walk without any probe: the first port that is not excluded.
std::optional<quint16> firstPortNotExcluded(quint16 start, int count, const QSet<quint16>& excluded = {});

// A text that the unsigned 16-bit parser accepts in base 10: digits with an optional
// leading sign, value 0 to 65535.
std::optional<quint16> parsePortNumber(const QString& text);

// A port a user may give a service: digits only, 1025 to 65535. Ports below are either
// no port (0) or need privileges the services never get.
std::optional<quint16> parseServicePort(const QString& text);

} // namespace zenk
