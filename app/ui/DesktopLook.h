#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// Sets up the look every window shares, once, before the first window or QML engine:
// the one Qt Quick Controls style, the desktop's icon theme with Adwaita as the fallback
// and our own symbolic drawings from the resources, and the desktop's general font as
// the application font.
void installDesktopLook();

// The Qt Quick Controls style of every window.
inline constexpr auto controlsStyle = "Fusion";

// The desktop's fonts for the Theme: the family every text uses and the fixed-pitch one
// for code, paths and logs (QFontDatabase::systemFont).
class DesktopFonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString generalFamily READ generalFamily CONSTANT)
    Q_PROPERTY(QString fixedFamily READ fixedFamily CONSTANT)

public:
    explicit DesktopFonts(QObject* parent = nullptr) : QObject(parent) {}
    static QString generalFamily();
    static QString fixedFamily();
};

} // namespace zenk
