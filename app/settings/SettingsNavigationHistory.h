#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

// The one sub-page of the General pane that has a place of its own.
enum class GeneralSettingsDestination { integrations };

// Where the settings window is: a pane and, for the General pane, an optional sub-page.
struct SettingsNavigationLocation {
    QString paneIdentifier;
    std::optional<GeneralSettingsDestination> generalDestination;
    bool operator==(const SettingsNavigationLocation&) const = default;
};

// Which sub-page the General pane shows: none for the General page itself.
class GeneralSettingsRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The router is shared.")
    Q_PROPERTY(QString destination READ destinationName NOTIFY destinationChanged)
public:
    static GeneralSettingsRouter& shared();
    std::optional<GeneralSettingsDestination> destination() const { return m_destination; }
    QString destinationName() const;
    void setDestination(std::optional<GeneralSettingsDestination> destination);

signals:
    void destinationChanged();

private:
    std::optional<GeneralSettingsDestination> m_destination;
};

// The settings window's back and forward history. Pages record where they were first
// shown, the shell records every pane change it performs, and jumps record themselves;
// going back or forward shows the location reached through the same "ShowSettingsPanel"
// request the sidebar posts, posted synchronously while isApplyingNavigation is set so
// the shell does not record the move a second time.
class SettingsNavigationHistory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The history is shared.")
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stacksChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY stacksChanged)
public:
    static SettingsNavigationHistory& shared();

    const QList<SettingsNavigationLocation>& backStack() const { return m_back; }
    const QList<SettingsNavigationLocation>& forwardStack() const { return m_forward; }
    std::optional<SettingsNavigationLocation> current() const { return m_current; }
    bool isApplyingNavigation() const { return m_applying; }
    bool canGoBack() const { return !m_back.isEmpty(); }
    bool canGoForward() const { return !m_forward.isEmpty(); }

    // Makes the location current when there is none yet; otherwise does nothing.
    void recordInitialLocation(const SettingsNavigationLocation& location);
    // Records a move; shows nothing.
    void navigate(const SettingsNavigationLocation& location);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    // Shows the location: sets the General pane's sub-page and posts "ShowSettingsPanel".
    void apply(const SettingsNavigationLocation& location);
    // Records the jump unless the location is already current, then shows it.
    void jump(const SettingsNavigationLocation& location);
    // QML's way to record the page it shows first: a pane and an optional sub-page name.
    Q_INVOKABLE void recordInitialPane(const QString& paneIdentifier, const QString& destination = {});

    // Tests only: an empty history.
    void reset();

signals:
    void stacksChanged();
    void currentChanged();

private:
    // Takes the last location of `from`, keeps the current one on `to`, shows it.
    void step(QList<SettingsNavigationLocation>& from, QList<SettingsNavigationLocation>& to);
    std::optional<SettingsNavigationLocation> m_current;
    QList<SettingsNavigationLocation> m_back;
    QList<SettingsNavigationLocation> m_forward;
    bool m_applying = false;
};

} // namespace zenk
