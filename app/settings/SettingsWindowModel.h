#pragma once

#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsSearch.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The settings window: its fixed panes, the pane shown and what the page frame around it
// needs (the page title, the highlighted sidebar item, the history and the search). Each
// pane's content is a QML component: the settings feature's own panes are built in, and
// the shell registers the content other features contribute (Insights, Services …).
class SettingsWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window's model is made by the application.")
    Q_PROPERTY(QString selectedPane READ selectedPane WRITE selectPane NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageChanged)
    Q_PROPERTY(QUrl selectedContent READ selectedContent NOTIFY pageChanged)
    Q_PROPERTY(bool selectedOwnsLayout READ selectedOwnsLayout NOTIFY pageChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY pageChanged)
    Q_PROPERTY(QString integrationsDestination READ integrationsDestination NOTIFY pageChanged)
    Q_PROPERTY(zenk::SettingsPanelModel* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(zenk::SettingsNavigationHistory* history READ history CONSTANT)
    Q_PROPERTY(zenk::SettingsSearchModel* search READ search CONSTANT)
    Q_PROPERTY(zenk::SettingsSearchHighlighter* highlighter READ highlighter CONSTANT)
public:
    struct Pane {
        QString identifier;
        QString title;
        // The page's own content in this feature, "" when another feature contributes it.
        QString builtInContent;
    };
    // The twelve panes in the window's order: general, php, nvm, ai, lantaro, mails,
    // dumps, debug, services, shortcuts, advanced, about.
    static const QList<Pane>& standardPanes();

    // The plug-in point of other features: the QML component of a pane's content. Content
    // that draws its own title bar and scrolling (`ownsLayout`) gets the whole area beside
    // the sidebar; other content stands in the frame's title bar and scrolling column.
    static void registerPaneContent(const QString& identifier, const QUrl& component, bool ownsLayout = false);
    static QUrl paneContent(const QString& identifier);
    static bool paneOwnsLayout(const QString& identifier);

    explicit SettingsWindowModel(QObject* parent = nullptr);
    ~SettingsWindowModel() override;

    QString selectedPane() const { return m_selected; }
    // Selects a known pane; an unknown identifier keeps the current pane.
    void selectPane(const QString& identifier);
    QString selectedTitle() const;
    // The title the page frame shows: the Debugger pane's page is "Debug", the Mail pane's
    // "Mails", the Node pane's "JavaScript", and the General pane on its integrations
    // sub-page is "Integrations".
    QString pageTitle() const;
    QUrl selectedContent() const;
    bool selectedOwnsLayout() const { return paneOwnsLayout(m_selected); }
    QString placeholderText() const;
    // "integrations" while the General pane shows its integrations sub-page.
    QString integrationsDestination() const;

    SettingsPanelModel* sidebar() const { return m_sidebar; }
    SettingsNavigationHistory* history() const { return &SettingsNavigationHistory::shared(); }
    SettingsSearchModel* search() const { return m_search; }
    SettingsSearchHighlighter* highlighter() const;

signals:
    void selectedPaneChanged();
    void pageChanged();

private:
    QString m_selected = QStringLiteral("general");
    SettingsPanelModel* m_sidebar = nullptr;
    SettingsSearchModel* m_search = nullptr;
};

} // namespace zenk
