#pragma once

#include "api/DefaultApiEnvironment.h"

#include <QTemporaryDir>

namespace zenk::bench {

// The default environment in a temporary base folder, on a chosen port.
class BenchEnvironment : public DefaultApiEnvironment {
public:
    explicit BenchEnvironment(quint16 port) : m_port(port) {}
    QString baseDir() const override { return m_dir.path(); }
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
