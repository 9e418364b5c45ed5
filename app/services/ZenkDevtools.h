#pragma once

#include "services/Service.h"

namespace zenk {

// The devtools sidecar's service ("Zenk Devtools", process "zenk-devtools-helper").
// Launching the sidecar belongs to the studio tools; until they land the service
// launches nothing.
class ZenkDevtools : public Service {
    Q_OBJECT
public:
    explicit ZenkDevtools(const QString& name = QStringLiteral("Zenk Devtools"), QObject* parent = nullptr)
        : Service(name, parent)
    {
        setProcessName(QStringLiteral("zenk-devtools-helper"));
    }
};

} // namespace zenk
