/*
 * Keeps a browser-like history of settings locations: the current one plus a back and a forward
 * stack. navigate() only records a move, whereas goBack(), goForward() and jump() also show the
 * pane through apply(), which sets the router's destination and then sends the notification. The
 * initial location is recorded separately and leaves both stacks alone.
 */
#include "settings/SettingsNavigationHistory.h"

#include "platform/AppEvents.h"

namespace zenk {

GeneralSettingsRouter& GeneralSettingsRouter::shared()
{
    static GeneralSettingsRouter instance;
    return instance;
}

QString GeneralSettingsRouter::destinationName() const
{
    return m_destination ? QStringLiteral("integrations") : QString();
}

void GeneralSettingsRouter::setDestination(std::optional<GeneralSettingsDestination> destination)
{
    if (destination == m_destination)
        return;
    m_destination = destination;
    emit destinationChanged();
}

SettingsNavigationHistory& SettingsNavigationHistory::shared()
{
    static SettingsNavigationHistory instance;
    return instance;
}

void SettingsNavigationHistory::recordInitialLocation(const SettingsNavigationLocation& location)
{
    if (m_current)
        return;
    m_current = location;
    emit currentChanged();
}

void SettingsNavigationHistory::recordInitialPane(const QString& paneIdentifier, const QString& destination)
{
    SettingsNavigationLocation location{paneIdentifier, std::nullopt};
    if (destination == QLatin1String("integrations"))
        location.generalDestination = GeneralSettingsDestination::integrations;
    recordInitialLocation(location);
}

void SettingsNavigationHistory::navigate(const SettingsNavigationLocation& location)
{
    if (m_current == location)
        return;
    if (m_current)
        m_back.append(*m_current);
    m_current = location;
    // A new move drops the forward branch: going from general to mail, back, then to a third pane
    // leaves general in back and forward empty.
    m_forward.clear();
    emit currentChanged();
    emit stacksChanged();
}

void SettingsNavigationHistory::step(QList<SettingsNavigationLocation>& from, QList<SettingsNavigationLocation>& to)
{
    if (from.isEmpty())
        return;
    // With mail current and general last in back, going back makes general current and pushes mail
    // onto forward. The signals go out only once the current location and both stacks agree.
    const SettingsNavigationLocation target = from.takeLast();
    if (m_current)
        to.append(*m_current);
    m_current = target;
    emit currentChanged();
    emit stacksChanged();
    apply(target);
}

void SettingsNavigationHistory::goBack()
{
    step(m_back, m_forward);
}

void SettingsNavigationHistory::goForward()
{
    step(m_forward, m_back);
}

void SettingsNavigationHistory::apply(const SettingsNavigationLocation& location)
{
    m_applying = true;
    // Set before the notification, so its observers find the destination in place; any pane other
    // than general clears it.
    GeneralSettingsRouter::shared().setDestination(
        location.paneIdentifier == QLatin1String("general") ? location.generalDestination : std::nullopt);
    // Synchronous on purpose: the shell's observer runs inside this call and sees the flag.
    AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), location.paneIdentifier}});
    m_applying = false;
}

void SettingsNavigationHistory::jump(const SettingsNavigationLocation& location)
{
    // Jumping to the current location adds no entry but still shows the pane again.
    if (!m_current || *m_current != location)
        navigate(location);
    apply(location);
}

void SettingsNavigationHistory::reset()
{
    m_current.reset();
    m_back.clear();
    m_forward.clear();
    m_applying = false;
    GeneralSettingsRouter::shared().setDestination(std::nullopt);
    emit currentChanged();
    emit stacksChanged();
}

} // namespace zenk
