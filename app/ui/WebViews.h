#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// Whether web views can be shown: the web engine must have been set up before the
// application object. Without it (offscreen tests, a build without the engine) the web
// components show a plain placeholder instead.
class WebViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)

public:
    explicit WebViews(QObject* parent = nullptr) : QObject(parent) {}
    // Called by the application right after it set the web engine up.
    static void setEngineInitialized(bool initialized);
    static bool available();
    static QString unavailableText();
};

} // namespace zenk
