#pragma once

#include <QObject>
#include <QPalette>

namespace zenk {

// Applies the appearance (light or dark) to the application's palette, which the Qt
// Quick controls and the tray menu follow.
class AppearancePalette : public QObject {
    Q_OBJECT
public:
    explicit AppearancePalette(QObject* parent = nullptr);
    static QPalette palette(bool dark);

private:
    void apply();
};

} // namespace zenk
