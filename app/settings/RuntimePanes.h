#pragma once

#include "runtimes/NodeSettingsModel.h"
#include "runtimes/NodeVersion.h"
#include "runtimes/PhpLimitsModel.h"
#include "runtimes/PhpSettingsModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zenk {

// The models of the PHP and Node panes (QML singleton "RuntimePanes"). The shell makes them
// over the runtimes it owns and hands them over with install() before it registers the two
// panes' content, so a pane is only offered once its model exists.
class RuntimePanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::PhpLimitsModel* php READ php CONSTANT)
    Q_PROPERTY(zenk::NodeSettingsModel* node READ node CONSTANT)
    // The PHP pane's versions, update switch and installer row; null until the shell hands
    // it over (the pane then shows only the limits).
    Q_PROPERTY(zenk::PhpSettingsModel* phpSettings READ phpSettings NOTIFY phpSettingsChanged)
public:
    static RuntimePanes& shared();
    static RuntimePanes* create(QQmlEngine*, QJSEngine*);
    // The models stay owned by the caller and must outlive every settings window.
    static void install(PhpLimitsModel* php, NodeSettingsModel* node);
    static void installPhpSettings(PhpSettingsModel* phpSettings);

    PhpLimitsModel* php() const { return m_php; }
    NodeSettingsModel* node() const { return m_node; }
    PhpSettingsModel* phpSettings() const { return m_phpSettings; }

signals:
    void phpSettingsChanged();

private:
    RuntimePanes() = default;
    QPointer<PhpLimitsModel> m_php;
    QPointer<NodeSettingsModel> m_node;
    QPointer<PhpSettingsModel> m_phpSettings;
};

// The runtimes' view models as QML types (made in C++ only).
struct PhpLimitsModelForeign {
    Q_GADGET
    QML_FOREIGN(zenk::PhpLimitsModel)
    QML_NAMED_ELEMENT(PhpLimitsModel)
    QML_UNCREATABLE("Made by the application.")
};
struct PhpLimitFieldForeign {
    Q_GADGET
    QML_FOREIGN(zenk::PhpLimitField)
    QML_NAMED_ELEMENT(PhpLimitField)
    QML_UNCREATABLE("Made by its model.")
};
struct PhpSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(zenk::PhpSettingsModel)
    QML_NAMED_ELEMENT(PhpSettingsModel)
    QML_UNCREATABLE("Made by the application.")
};
struct PhpVersionRowForeign {
    Q_GADGET
    QML_FOREIGN(zenk::PhpVersionRow)
    QML_NAMED_ELEMENT(PhpVersionRow)
    QML_UNCREATABLE("Made by its model.")
};
struct NodeSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(zenk::NodeSettingsModel)
    QML_NAMED_ELEMENT(NodeSettingsModel)
    QML_UNCREATABLE("Made by the application.")
};

struct NodeVersionForeign {
    Q_GADGET
    QML_FOREIGN(zenk::NodeVersion)
    QML_NAMED_ELEMENT(NodeVersion)
    QML_UNCREATABLE("Made by the versions manager.")
};

} // namespace zenk
