#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zenk {

class SettingsEnvironment;

// The General pane: the folders served as sites, the application preferences and the
// way to the configuration folder and the Integrations sub-page.
class GeneralSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QStringList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(QString selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectedFolderChanged)
    Q_PROPERTY(int tableHeight READ tableHeight NOTIFY foldersChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool showDockIcon READ showDockIcon WRITE setShowDockIcon NOTIFY showDockIconChanged)
    Q_PROPERTY(bool automaticallyUpdate READ automaticallyUpdate WRITE setAutomaticallyUpdate NOTIFY automaticallyUpdateChanged)
    Q_PROPERTY(int ideIndex READ ideIndex WRITE setIdeIndex NOTIFY preferencesChanged)
    Q_PROPERTY(int terminalIndex READ terminalIndex WRITE setTerminalIndex NOTIFY preferencesChanged)
    Q_PROPERTY(int themeIndex READ themeIndex WRITE setThemeIndex NOTIFY preferencesChanged)
    Q_PROPERTY(QStringList ideLabels READ ideLabels CONSTANT)
    Q_PROPERTY(QStringList terminalLabels READ terminalLabels CONSTANT)
    // What the terminal is for and, when the stored terminal is not among the offered
    // ones, that it is not: opening a terminal would otherwise fail without a word.
    Q_PROPERTY(QString terminalHelp READ terminalHelp NOTIFY preferencesChanged)
    Q_PROPERTY(QStringList themeLabels READ themeLabels CONSTANT)
    // The pane shows its integrations sub-page.
    Q_PROPERTY(bool showsIntegrations READ showsIntegrations NOTIFY showsIntegrationsChanged)
public:
    struct Choice {
        QString label;
        QString value;
    };
    static const QList<Choice>& ideChoices();
    // The terminal emulators installed on this computer (the desktop's default alone
    // when none is found), read when the pane is made.
    static QList<Choice> terminalChoices();
    static const QList<Choice>& themeChoices();

    // The stored paths without the Kestro Sites folder (compared as standardized folder
    // paths, so "~/…", ".." steps and a missing "/" still match), as stored, in order.
    static QStringList visibleFolders(const QStringList& paths, const QString& kestroConfigPath);

    explicit GeneralSettingsModel(SettingsEnvironment& environment, QObject* parent = nullptr);

    QStringList folders() const { return m_folders; }
    QString selectedFolder() const { return m_selected; }
    void setSelectedFolder(const QString& folder);
    int tableHeight() const { return int(std::max<qsizetype>(m_folders.size(), 1)) * 28 + 48; }

    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    bool showDockIcon() const;
    void setShowDockIcon(bool on);
    bool automaticallyUpdate() const;
    void setAutomaticallyUpdate(bool on);

    int ideIndex() const;
    void setIdeIndex(int index);
    int terminalIndex() const;
    void setTerminalIndex(int index);
    int themeIndex() const;
    void setThemeIndex(int index);
    QStringList ideLabels() const;
    QStringList terminalLabels() const;
    QString terminalHelp() const;
    QStringList themeLabels() const;
    bool showsIntegrations() const;

    // The pane is shown: the folders from the file, the stored theme applied again.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void reloadFolders();
    // A folder chosen in the folder dialog (a local file URL or a path).
    Q_INVOKABLE void addFolder(const QString& folder);
    Q_INVOKABLE void addFolderUrl(const QUrl& folder) { addFolder(folder.toString()); }
    // "+": the desktop's own folder chooser where the application has one (the portal's),
    // which adds the folder picked; where there is none, folderDialogRequested asks the
    // pane for its own dialog.
    Q_INVOKABLE void chooseFolder();
    // The desktop's folder chooser: takes the dialog's title, what to do with the folder
    // (empty: cancelled) and what to do when it cannot be shown. Set by the application.
    using FolderChooser = std::function<void(const QString& title, std::function<void(const QString&)> done,
                                             std::function<void()> unavailable)>;
    static void setFolderChooser(FolderChooser chooser);
    Q_INVOKABLE void removeFolder();
    Q_INVOKABLE void openConfigurationDirectory();
    Q_INVOKABLE void openIntegrations();

signals:
    void folderDialogRequested();
    void foldersChanged();
    void selectedFolderChanged();
    void launchAtLoginChanged();
    void showDockIconChanged();
    void automaticallyUpdateChanged();
    void preferencesChanged();
    void showsIntegrationsChanged();

private:
    QList<Choice> m_terminalChoices;
    void saveFolders(const QStringList& paths);
    // Stores the choice at `index` under `key` unless it is out of range or already the
    // current one; the value stored, if any.
    std::optional<QString> storeChoice(const QList<Choice>& choices, const char* key, int index, int current);
    SettingsEnvironment& m_environment;
    QStringList m_folders;
    QString m_selected;
};

} // namespace zenk
