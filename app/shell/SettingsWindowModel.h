#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QQmlListProperty>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

// Where the settings window is: a pane and, for the General pane, an optional section.
struct SettingsLocation {
    enum class Destination { none, integrations };
    QString pane;
    Destination destination = Destination::none;
    bool operator==(const SettingsLocation&) const = default;
};

// The settings window's back/forward history. navigate() ignores a location equal to
// the current one. While the history itself moves the window, isApplyingNavigation is
// set and nothing is recorded.
class SettingsNavigationHistory {
public:
    static SettingsNavigationHistory& shared();

    void navigate(const SettingsLocation& location);
    std::optional<SettingsLocation> current() const { return m_current; }
    const QList<SettingsLocation>& backStack() const { return m_back; }
    const QList<SettingsLocation>& forwardStack() const { return m_forward; }
    bool isApplyingNavigation() const { return m_applying; }
    void setApplyingNavigation(bool applying) { m_applying = applying; }
    void reset();

private:
    std::optional<SettingsLocation> m_current;
    QList<SettingsLocation> m_back;
    QList<SettingsLocation> m_forward;
    bool m_applying = false;
};

class SettingsWindowModel;

// One pane of the settings window as its toolbar button shows it.
class SettingsPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panes belong to the settings window's model.")
    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(bool selected READ selected NOTIFY selectedChanged)
public:
    SettingsPane(SettingsWindowModel& model, QString identifier, QString title, QString icon);
    QString identifier() const { return m_identifier; }
    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    bool selected() const;
    // The button was clicked.
    Q_INVOKABLE void select();

signals:
    void selectedChanged();

private:
    SettingsWindowModel& m_model;
    QString m_identifier;
    QString m_title;
    QString m_icon;
};

// The settings window's panes in toolbar order and the selected one. Each pane's
// content is a QML component that the settings screens register; a pane without one
// shows a page that says it is not built yet.
class SettingsWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window's model is made by the application.")
    Q_PROPERTY(QQmlListProperty<zenk::SettingsPane> panes READ paneList CONSTANT)
    Q_PROPERTY(QString selectedPane READ selectedPane WRITE selectPane NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedPaneChanged)
    Q_PROPERTY(QUrl selectedContent READ selectedContent NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString integrationsDestination READ integrationsDestination NOTIFY selectedPaneChanged)
public:
    struct Pane {
        QString identifier;
        QString title;
        QString icon;
    };
    // The twelve panes: general, php, nvm, ai, lantaro, mails, dumps, debug, services,
    // shortcut, advanced, about.
    static const QList<Pane>& standardPanes();

    // The plug-in point of the settings screens: the QML component of a pane.
    static void registerPaneContent(const QString& identifier, const QUrl& component);
    static QUrl paneContent(const QString& identifier);

    explicit SettingsWindowModel(QObject* parent = nullptr);

    QQmlListProperty<SettingsPane> paneList();
    const QList<SettingsPane*>& paneObjects() const { return m_panes; }
    QString selectedPane() const { return m_selected; }
    // Selects a known pane; an unknown identifier keeps the current pane.
    void selectPane(const QString& identifier);
    QString selectedTitle() const;
    QUrl selectedContent() const;
    QString placeholderText() const;
    // "integrations" while the General pane shows its integrations section.
    QString integrationsDestination() const { return m_integrations ? QStringLiteral("integrations") : QString(); }
    void setIntegrationsDestination(bool integrations);

signals:
    void selectedPaneChanged();

private:
    QList<SettingsPane*> m_panes;
    QString m_selected = QStringLiteral("general");
    bool m_integrations = false;
};

} // namespace zenk
