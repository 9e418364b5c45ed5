#pragma once

#include "insightswindow/DumpServerLogModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zenk {

// The Insights settings pane's model for the settings window, which loads panes by
// address and hands them nothing: the pane reads InsightsSettings.model.
class InsightsSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::DumpSettingsModel* model READ model CONSTANT)

public:
    // The application's environment; set before the pane is first shown.
    static void setEnvironment(DumpsWindowEnvironment* environment);
    static InsightsSettings* create(QQmlEngine*, QJSEngine*);

    DumpSettingsModel* model() const { return m_model; }

private:
    explicit InsightsSettings(DumpsWindowEnvironment* environment);
    DumpSettingsModel* m_model = nullptr;
};

} // namespace zenk
