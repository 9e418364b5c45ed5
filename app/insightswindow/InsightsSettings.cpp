/*
 * Remembers the environment in a guarded pointer and builds the settings model from it when the
 * QML engine asks for the singleton.
 */
#include "insightswindow/InsightsSettings.h"

#include <QQmlEngine>

namespace zenk {

namespace {
QPointer<DumpsWindowEnvironment> g_environment;
}

void InsightsSettings::setEnvironment(DumpsWindowEnvironment* environment)
{
    g_environment = environment;
}

// Without a living environment the model stays null for this singleton's whole life.
InsightsSettings::InsightsSettings(DumpsWindowEnvironment* environment)
    : m_model(environment ? new DumpSettingsModel(environment, this) : nullptr)
{
}

InsightsSettings* InsightsSettings::create(QQmlEngine*, QJSEngine*)
{
    // The engine takes ownership of the singleton.
    return new InsightsSettings(g_environment.data());
}

} // namespace zenk
