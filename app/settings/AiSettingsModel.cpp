#include "settings/AiSettingsModel.h"

#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsSearch.h"

#include <QLocale>
#include <QPointer>

namespace zenk {

namespace {

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

QStringList AiSettingsModel::visibleRows(bool studioEnabled, bool dictationAvailable)
{
    QStringList rows{QStringLiteral("aiStudio")};
    if (studioEnabled)
        rows << QStringLiteral("aiBadge");
    rows << QStringLiteral("aiMcp") << QStringLiteral("aiRuntimeContext");
    if (studioEnabled) {
        rows << QStringLiteral("aiAutoStart") << QStringLiteral("aiAgentNotifications") << QStringLiteral("aiToolUpdates");
        if (dictationAvailable)
            rows << QStringLiteral("aiDictation");
        rows << QStringLiteral("aiProviders") << QStringLiteral("aiFreeModels");
    }
    return rows;
}

QVariantMap AiSettingsModel::rowShown(bool studioEnabled, bool dictationAvailable)
{
    const QStringList shown = visibleRows(studioEnabled, dictationAvailable);
    QVariantMap rows;
    for (const QString& anchor : visibleRows(true, true))
        rows.insert(anchor, shown.contains(anchor));
    return rows;
}

QString AiSettingsModel::confirmationMessage(const QStringList& runningWork)
{
    if (runningWork.isEmpty())
        return {};
    QString list = runningWork.last();
    if (runningWork.size() > 1)
        list = runningWork.mid(0, runningWork.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + list;
    return QStringLiteral("This stops %1.").arg(list);
}

AiSettingsModel::AiSettingsModel(SettingsEnvironment& environment, QString source, QObject* parent)
    : QObject(parent), m_environment(environment), m_source(std::move(source))
{
    AppState& state = AppState::shared();
    m_keepToolsUpdated = UserDefaults::boolValue(QStringLiteral("check_devtools_updates"), true);
    connect(&state, &AppState::studioEnabledChanged, this, &AiSettingsModel::rowsChanged);
    for (const auto signal : {&AppState::studioBadgeEnabledChanged, &AppState::devServerAutoStartEnabledChanged,
                              &AppState::agentCompletionNotificationsEnabledChanged, &AppState::freeModelsEnabledChanged})
        connect(&state, signal, this, &AiSettingsModel::switchesChanged);
    connect(&environment, &SettingsEnvironment::mcpChanged, this, &AiSettingsModel::mcpChanged);
}

namespace {

std::function<QStringList()>& dictationLocales()
{
    static std::function<QStringList()> locales;
    return locales;
}

const QString kDictationLanguageKey = QStringLiteral("ai_dictation_language");

} // namespace

AiSettingsModel::DictationChoices AiSettingsModel::dictationChoices(QStringList installed, const QString& stored,
                                                                     const QString& systemLocale)
{
    installed.sort();
    installed.removeDuplicates();
    installed.removeAll(QString());
    const QString chosen = stored.isEmpty() ? systemLocale : stored;
    DictationChoices out{installed, int(installed.indexOf(chosen))};
    if (out.index < 0 && !chosen.isEmpty()) {
        out.locales.prepend(chosen);
        out.index = 0;
    }
    return out;
}

void AiSettingsModel::setDictationLocales(std::function<QStringList()> locales) { dictationLocales() = std::move(locales); }

QStringList AiSettingsModel::dictationLanguages() const
{
    const auto& installed = dictationLocales();
    return dictationChoices(installed ? installed() : QStringList{},
                            UserDefaults::stringValue(kDictationLanguageKey).value_or(QString()), QLocale::system().name())
        .locales;
}

int AiSettingsModel::dictationLanguageIndex() const
{
    const auto& installed = dictationLocales();
    return dictationChoices(installed ? installed() : QStringList{},
                            UserDefaults::stringValue(kDictationLanguageKey).value_or(QString()), QLocale::system().name())
        .index;
}

void AiSettingsModel::setDictationLanguageIndex(int index)
{
    const QStringList locales = dictationLanguages();
    if (index < 0 || index >= locales.size() || index == dictationLanguageIndex())
        return;
    UserDefaults::setValue(kDictationLanguageKey, locales.at(index));
    emit dictationChanged();
    emit rowsChanged();
}

QStringList AiSettingsModel::visibleRows() const
{
    return visibleRows(studioEnabled(), SettingsSearchEntry::dictationAvailable());
}

QVariantMap AiSettingsModel::rowShown() const
{
    return rowShown(studioEnabled(), SettingsSearchEntry::dictationAvailable());
}

bool AiSettingsModel::studioEnabled() const { return AppState::shared().studioEnabled(); }
bool AiSettingsModel::badgeEnabled() const { return AppState::shared().studioBadgeEnabled(); }
bool AiSettingsModel::autoStartEnabled() const { return AppState::shared().devServerAutoStartEnabled(); }
bool AiSettingsModel::notificationsEnabled() const { return AppState::shared().agentCompletionNotificationsEnabled(); }
bool AiSettingsModel::freeModelsEnabled() const { return AppState::shared().freeModelsEnabled(); }

void AiSettingsModel::setBadgeEnabled(bool on)
{
    AppState::shared().setStudioBadgeEnabled(on);
    m_environment.track(QStringLiteral("studio_badge_toggled"),
                        {{QStringLiteral("enabled"), flag(on)}, {QStringLiteral("source"), m_source}});
}

void AiSettingsModel::setAutoStartEnabled(bool on)
{
    AppState::shared().setDevServerAutoStartEnabled(on);
    m_environment.track(QStringLiteral("dev_autostart_default_toggled"), {{QStringLiteral("enabled"), flag(on)}});
}

void AiSettingsModel::setNotificationsEnabled(bool on)
{
    AppState::shared().setAgentCompletionNotificationsEnabled(on);
}

void AiSettingsModel::setFreeModelsEnabled(bool on)
{
    AppState::shared().setFreeModelsEnabled(on);
    m_environment.track(QStringLiteral("free_models_toggled"), {{QStringLiteral("enabled"), flag(on)}});
}

void AiSettingsModel::setKeepToolsUpdated(bool on)
{
    if (on == m_keepToolsUpdated)
        return;
    m_keepToolsUpdated = on;
    UserDefaults::setValue(QStringLiteral("check_devtools_updates"), on);
    if (on)
        m_environment.startToolUpdater();
    else
        m_environment.stopToolUpdater();
    emit switchesChanged();
}

bool AiSettingsModel::mcpInstalled() const { return m_environment.mcpInstalled(); }
void AiSettingsModel::setMcpInstalled(bool installed) { m_environment.setMcpInstalled(installed); }
bool AiSettingsModel::mcpUpdating() const { return m_environment.mcpUpdating(); }
QString AiSettingsModel::mcpError() const { return m_environment.mcpError(); }

void AiSettingsModel::shown()
{
    m_environment.refreshMcp();
}

void AiSettingsModel::recordStudio(bool enabled, bool stoppedWork)
{
    m_environment.track(QStringLiteral("studio_toggled"), {{QStringLiteral("enabled"), flag(enabled)},
                                                           {QStringLiteral("stopped_work"), flag(stoppedWork)},
                                                           {QStringLiteral("source"), m_source}});
}

void AiSettingsModel::setStudio(bool on)
{
    if (m_checkingWork || isConfirmingOff())
        return;
    if (on) {
        AppState::shared().setStudioEnabled(true);
        recordStudio(true, false);
        return;
    }
    m_checkingWork = true;
    emit studioSwitchChanged();
    QPointer<AiSettingsModel> self(this);
    m_environment.runningStudioWork([self](QStringList work) {
        if (!self)
            return;
        self->m_checkingWork = false;
        if (work.isEmpty()) {
            AppState::shared().setStudioEnabled(false);
            self->recordStudio(false, false);
        } else {
            self->m_runningWork = work;
        }
        emit self->studioSwitchChanged();
    });
}

void AiSettingsModel::confirmTurnOff()
{
    if (!isConfirmingOff())
        return;
    m_runningWork.clear();
    AppState::shared().setStudioEnabled(false);
    recordStudio(false, true);
    emit studioSwitchChanged();
}

void AiSettingsModel::openInsights()
{
    m_environment.post(QStringLiteral("openDumps"));
}

void AiSettingsModel::cancelTurnOff()
{
    if (!isConfirmingOff())
        return;
    m_runningWork.clear();
    emit studioSwitchChanged();
}

} // namespace zenk
