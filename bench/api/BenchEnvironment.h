#pragma once

#include "api/DefaultApiEnvironment.h"

#include <QTemporaryDir>

namespace zenk::bench {

// The default environment in a temporary data folder ({data}/Zenk is the base folder,
// where the dump loader looks for the API secret), on a chosen port.
class BenchEnvironment : public DefaultApiEnvironment {
public:
    explicit BenchEnvironment(quint16 port) : m_port(port) {}
    QString dataHome() const { return m_dir.path(); }
    QString baseDir() const override { return m_dir.path() + QStringLiteral("/Zenk"); }
    ApiConfig loadConfig() const override
    {
        ApiConfig c;
        c.apiPort = m_port;
        return c;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
};

} // namespace zenk::bench
