#pragma once

#include "api/DefaultApiEnvironment.h"

#include <QTemporaryDir>

namespace zenk::bench {

// The default environment in a temporary data folder ({data}/Zenk is the base folder,
// where the dump loader looks for the API secret), on a chosen port.
class BenchEnvironment : public DefaultApiEnvironment {
public:
    explicit BenchEnvironment(quint16 port) : m_port(port) {}
    // In a data folder the caller made (shared with a process of its own).
    BenchEnvironment(quint16 port, QString dataHome) : m_port(port), m_dataHome(std::move(dataHome)) {}
    QString dataHome() const { return m_dataHome.isEmpty() ? m_dir.path() : m_dataHome; }
    QString baseDir() const override { return dataHome() + QStringLiteral("/Zenk"); }
    ApiConfig loadConfig() const override
    {
        ApiConfig c;
        c.apiPort = m_port;
        return c;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QString m_dataHome;
};

} // namespace zenk::bench
