#pragma once

#include <QObject>
#include <QString>
#include <QDBusVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace zenk {

// Light or dark for the application's windows: the "theme" setting ("light", "dark",
// anything else follows the desktop) and the desktop's colour-scheme preference (the
// xdg-desktop-portal setting org.freedesktop.appearance color-scheme). The windows'
// Theme binds to `dark`.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString theme READ theme NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
public:
    enum class DesktopScheme { noPreference, dark, light };

    static Appearance& shared();
    // QML's singleton is the shared instance (there is no other: the constructor is private).
    static Appearance* create(QQmlEngine*, QJSEngine*);

    // The decision: "light" and "dark" win; otherwise the desktop's preference, and
    // without one the lightness of the desktop's own window colour.
    static bool resolveDark(const QString& theme, DesktopScheme desktop, bool desktopPaletteIsDark);
    // The portal's value: 1 prefers dark, 2 prefers light, anything else no preference.
    static DesktopScheme schemeFromPortalValue(uint value);

    QString theme() const { return m_theme; }
    bool dark() const { return m_dark; }
    DesktopScheme desktopScheme() const { return m_desktop; }

    // applyAppearance: the "theme" setting's value.
    void setTheme(const QString& theme);
    void setDesktopScheme(DesktopScheme scheme);
    void setDesktopPaletteIsDark(bool dark);
    // Asks the portal for its colour scheme without waiting for it (the answer applies
    // when it comes) and follows its changes (when a portal runs).
    void followDesktopScheme();

signals:
    void changed();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Appearance() = default;
    void update();
    QString m_theme = QStringLiteral("auto");
    DesktopScheme m_desktop = DesktopScheme::noPreference;
    bool m_paletteDark = false;
    bool m_dark = false;
    bool m_following = false;
    quint64 m_readGeneration = 0;
};

// The function the launch and the general settings call with the "theme" value.
void applyAppearance(const QString& theme);

} // namespace zenk
