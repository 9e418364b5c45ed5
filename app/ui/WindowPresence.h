#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// Whether a window is where the user can see it: shown, not minimised, exposed, and not
// covered. The platform reports a window it does not draw (minimised, on another
// workspace, a compositor's hidden surface) as unexposed; on X11 the server also says
// when other windows cover it whole. Animations that only decorate a window (the smoke,
// the moving backgrounds, spinners) run while it is shown and stop when it is not.
//
//   WindowPresence { id: presence; window: view.Window.window }   // presence.shown
class WindowPresence : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit WindowPresence(QObject* parent = nullptr);

    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    bool shown() const { return m_shown; }

    // The rule: a window is seen when it is visible, neither hidden nor minimised, exposed
    // and not fully covered.
    static bool isShown(bool visible, QWindow::Visibility visibility, bool exposed, bool covered);
    // What the rule says of `window` now (false for none).
    static bool isShown(const QWindow* window);

signals:
    void windowChanged();
    void shownChanged();

private:
    void update();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_tracking;
    QMetaObject::Connection m_ending;
    bool m_shown = false;
};

} // namespace zenk
