/*
 * Gives the view two three-way choices for a site as lists of titles plus a selected index. An
 * index is the number of the mode itself, so a choice travels back as a plain cast into the
 * matching setter. The auto-start mode lives in a member, the badge mode in the shared application
 * state.
 */
#pragma once

#include "desktop/AppState.h"
#include "desktop/StudioTools.h"
#include "sites/KestroSite.h"

#include <QObject>
#include <QStringList>

namespace zenk {

// The "Zenk Studio" section: the site's dev server auto-start and studio badge
// overrides (follow the default, on, off). Main thread.
class SiteStudioSection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
    Q_PROPERTY(int autoStartIndex READ autoStartIndex NOTIFY changed)
    Q_PROPERTY(int badgeIndex READ badgeIndex NOTIFY changed)
    Q_PROPERTY(QStringList autoStartOptions READ autoStartOptions NOTIFY changed)
    Q_PROPERTY(QStringList badgeOptions READ badgeOptions NOTIFY changed)
    Q_PROPERTY(QString autoStartDescription READ autoStartDescription CONSTANT)
    Q_PROPERTY(QString badgeDescription READ badgeDescription CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString autoStartTitle READ autoStartTitle CONSTANT)
    Q_PROPERTY(QString badgeTitle READ badgeTitle CONSTANT)

public:
    SiteStudioSection(KestroSitePtr site, AppState *appState, QObject *parent = nullptr);

    // Key of the user default behind expanded(); renaming it would lose the state users have
    // stored.
    static inline const QString expandedKey = QStringLiteral("inspectorStudioSectionExpanded");
    bool expanded() const;
    void setExpanded(bool value);

    static QString defaultOptionTitle(bool enabled);
    static QString modeName(int mode); // "default", "on", "off"
    DevServerAutoStartMode::Mode autoStartMode() const { return m_autoStartMode; }
    // Computed on each call from the application state's lists of enabled and disabled sites.
    StudioBadgeMode::Mode badgeMode() const;
    // Serves as the position in autoStartOptions(), so the enum's numbers and that list's order
    // have to change together.
    int autoStartIndex() const { return int(m_autoStartMode); }
    int badgeIndex() const { return int(badgeMode()); }
    QStringList autoStartOptions() const;
    QStringList badgeOptions() const;
    QString autoStartDescription() const;
    QString badgeDescription() const;
    QString heading() const { return QStringLiteral("Zenk Studio"); }
    QString autoStartTitle() const { return QStringLiteral("Dev server auto-start"); }
    QString badgeTitle() const { return QStringLiteral("Studio badge"); }

    void loadAutoStartMode();
    void setAutoStartMode(DevServerAutoStartMode::Mode mode);
    void setBadgeMode(StudioBadgeMode::Mode mode);
    // The cast does no range check; the index has to be a position in autoStartOptions().
    Q_INVOKABLE void chooseAutoStart(int index) { setAutoStartMode(DevServerAutoStartMode::Mode(index)); }
    Q_INVOKABLE void chooseBadge(int index) { setBadgeMode(StudioBadgeMode::Mode(index)); }

signals:
    // Shared by every property that is not constant, so one emit makes bindings read them all
    // again.
    void changed();

private:
    KestroSitePtr m_site;
    // Not owned and may be null; the methods test it before use.
    AppState *m_appState;
    // Last mode loaded or chosen; setAutoStartMode() compares against it to skip repeated choices.
    DevServerAutoStartMode::Mode m_autoStartMode = DevServerAutoStartMode::followDefault;
};

} // namespace zenk
