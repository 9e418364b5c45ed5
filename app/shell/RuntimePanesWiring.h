#pragma once

#include <QObject>

namespace zenk {

class NodeSettingsModel;
class PhpLimitsModel;

// Makes the PHP and Node panes' models over the installed runtimes and registers the two
// panes with the settings window. Lives as long as the application's settings window.
class RuntimePanesWiring : public QObject {
    Q_OBJECT
public:
    explicit RuntimePanesWiring(QObject* parent = nullptr);
    ~RuntimePanesWiring() override;

private:
    PhpLimitsModel* m_php = nullptr;
    NodeSettingsModel* m_node = nullptr;
};

} // namespace zenk
