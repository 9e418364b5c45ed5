#pragma once

#include <QObject>

#include <functional>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class SettingsEnvironment;

// The AI pane: which rows show (most only while Studio is on), the switches around
// Studio with their usage events, the MCP registration and the Studio switch, which asks
// before it stops running work.
class AiSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QStringList visibleRows READ visibleRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantMap rowShown READ rowShown NOTIFY rowsChanged)
    Q_PROPERTY(bool studioEnabled READ studioEnabled NOTIFY rowsChanged)
    Q_PROPERTY(bool badgeEnabled READ badgeEnabled WRITE setBadgeEnabled NOTIFY switchesChanged)
    Q_PROPERTY(bool autoStartEnabled READ autoStartEnabled WRITE setAutoStartEnabled NOTIFY switchesChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY switchesChanged)
    Q_PROPERTY(bool keepToolsUpdated READ keepToolsUpdated WRITE setKeepToolsUpdated NOTIFY switchesChanged)
    Q_PROPERTY(bool freeModelsEnabled READ freeModelsEnabled WRITE setFreeModelsEnabled NOTIFY switchesChanged)
    Q_PROPERTY(bool mcpInstalled READ mcpInstalled WRITE setMcpInstalled NOTIFY mcpChanged)
    Q_PROPERTY(bool mcpUpdating READ mcpUpdating NOTIFY mcpChanged)
    Q_PROPERTY(QString mcpError READ mcpError NOTIFY mcpChanged)
    // The dictation row's language picker.
    Q_PROPERTY(QStringList dictationLanguages READ dictationLanguages NOTIFY dictationChanged)
    Q_PROPERTY(int dictationLanguageIndex READ dictationLanguageIndex WRITE setDictationLanguageIndex NOTIFY dictationChanged)
    Q_PROPERTY(bool isCheckingWork READ isCheckingWork NOTIFY studioSwitchChanged)
    Q_PROPERTY(bool isConfirmingOff READ isConfirmingOff NOTIFY studioSwitchChanged)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY studioSwitchChanged)
public:
    // The first panel's rows by anchor, in order; the providers panel ("aiProviders",
    // "aiFreeModels") follows while Studio is on.
    static QStringList visibleRows(bool studioEnabled, bool dictationAvailable);
    // Every row's anchor with whether it shows: the pane binds each row's visibility to
    // its entry, and a row that hides is still named (false), never missing.
    static QVariantMap rowShown(bool studioEnabled, bool dictationAvailable);
    // "This stops a, b and c."
    static QString confirmationMessage(const QStringList& runningWork);

    // The dictation languages offered: the locales with an installed speech model, sorted
    // and once each, and the chosen one (the stored choice, else the system's locale)
    // selected; a chosen locale without a model is listed first, so the picker shows it.
    struct DictationChoices {
        QStringList locales;
        int index = -1;
    };
    static DictationChoices dictationChoices(QStringList installed, const QString& stored, const QString& systemLocale);
    // The dictation feature's installed locales; none until the application hands them in.
    static void setDictationLocales(std::function<QStringList()> locales);

    AiSettingsModel(SettingsEnvironment& environment, QString source = QStringLiteral("settings"),
                    QObject* parent = nullptr);

    QStringList visibleRows() const;
    QVariantMap rowShown() const;
    // Whether the row of that anchor shows now.
    Q_INVOKABLE bool shows(const QString& anchor) const { return visibleRows().contains(anchor); }
    bool studioEnabled() const;
    bool badgeEnabled() const;
    void setBadgeEnabled(bool on);
    bool autoStartEnabled() const;
    void setAutoStartEnabled(bool on);
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool on);
    bool keepToolsUpdated() const { return m_keepToolsUpdated; }
    void setKeepToolsUpdated(bool on);
    bool freeModelsEnabled() const;
    QStringList dictationLanguages() const;
    int dictationLanguageIndex() const;
    // Stores the choice ("ai_dictation_language"); the row's availability follows it.
    void setDictationLanguageIndex(int index);
    void setFreeModelsEnabled(bool on);
    bool mcpInstalled() const;
    void setMcpInstalled(bool installed);
    bool mcpUpdating() const;
    QString mcpError() const;
    bool isCheckingWork() const { return m_checkingWork; }
    bool isConfirmingOff() const { return !m_runningWork.isEmpty(); }
    QString confirmationMessage() const { return confirmationMessage(m_runningWork); }

    // The pane came on screen.
    Q_INVOKABLE void shown();
    // The Studio switch flipped by the user.
    Q_INVOKABLE void setStudio(bool on);
    Q_INVOKABLE void confirmTurnOff();
    Q_INVOKABLE void cancelTurnOff();
    // The runtime-context row's link: the Insights window, not a browser.
    Q_INVOKABLE void openInsights();

signals:
    void rowsChanged();
    void switchesChanged();
    void mcpChanged();
    void studioSwitchChanged();
    void dictationChanged();

private:
    void recordStudio(bool enabled, bool stoppedWork);
    SettingsEnvironment& m_environment;
    QString m_source;
    bool m_keepToolsUpdated = true;
    bool m_checkingWork = false;
    QStringList m_runningWork;
};

} // namespace zenk
