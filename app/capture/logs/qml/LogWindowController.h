#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <memory>
#include <optional>

class QQmlEngine;


namespace zenk {

class LogViewerViewModel;
class LogWindowModel;
class LogWindowServices;

// Makes the log window once and shows it again on later requests, as the application's
// "show the log viewer" action does: the selected site is set first (the site a request
// names, else the configuration's last site, else none); a window already open reads its
// entries again and follows its file again. Closing stops following; the model keeps its
// state for the next opening.
class LogWindowController : public QObject {
    Q_OBJECT
public:
    LogWindowController(QQmlEngine& engine, LogViewerViewModel& model, std::shared_ptr<LogWindowServices> services,
                        QObject* parent = nullptr);
    ~LogWindowController() override;

    // Shows the window for `sitePath` (none: the configuration's last site).
    void show(const std::optional<QString>& sitePath = std::nullopt);
    QQuickWindow* window() const { return m_window; }
    LogWindowModel& windowModel() { return *m_windowModel; }

    // The window's component failed to load: why (empty while it loads).
    QString loadError() const { return m_loadError; }

private:
    QQmlEngine& m_engine;
    std::unique_ptr<LogWindowModel> m_windowModel;
    QPointer<QQuickWindow> m_window;
    QString m_loadError;
};

} // namespace zenk
