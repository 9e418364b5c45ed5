#include "services/PortOwner.h"

#include <QFile>
#include <QList>
#include <QString>

namespace zenk {

std::optional<uid_t> PortOwner::listenerInTable(const QByteArray& table, quint16 port)
{
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl, local, remote, state, queues, timer, retransmits, uid, ...
        if (fields.size() < 8) continue;
        const QByteArray& local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0) continue;
        bool ok = false;
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port) continue;
        if (fields[3] != "0A") continue;   // TCP_LISTEN
        const ulong uid = fields[7].toULong(&ok, 10);
        if (!ok) continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> PortOwner::listener(quint16 port, const QString& procNetDir)
{
    for (const char* name : {"tcp", "tcp6"}) {
        QFile file(procNetDir + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // The proc files report a size of 0: read until the end.
        QByteArray text;
        while (true) {
            const QByteArray chunk = file.read(65536);
            if (chunk.isEmpty()) break;
            text += chunk;
        }
        if (const auto uid = listenerInTable(text, port)) return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> PortOwner::listener(quint16 port)
{
    return listener(port, QStringLiteral("/proc/net"));
}

} // namespace zenk
