#pragma once

#include "shell/Updater.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zenk {

// What "Check for Updates…" shows: a small window that says the check is running, then
// its result: up to date, a newer version with the page to get it from, or why the check
// failed. Zenk installs nothing itself, so the newer version's page is all it offers.
// Every text is here; the window only binds to them. Main thread.
class UpdateCheckModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString linkTitle READ linkTitle NOTIFY changed)
    Q_PROPERTY(QString dismissTitle READ dismissTitle NOTIFY changed)

public:
    struct Texts {
        QString title;
        QString message;
        QUrl link;          // the newer version's page; empty when there is none to open
        QString linkTitle;  // "" without a link
        QString dismissTitle;
        bool operator==(const Texts&) const = default;
    };
    static Texts checkingTexts();
    static Texts resultTexts(const Updater::Result& result, const QString& currentVersion);

    // `check` runs one update check and calls its argument with the result on the main
    // thread; `openUrl` hands the newer version's page to the desktop.
    using Check = std::function<void(std::function<void(const Updater::Result&)>)>;
    using OpenUrl = std::function<void(const QUrl&)>;
    UpdateCheckModel(QString currentVersion, Check check, OpenUrl openUrl, QObject* parent = nullptr);

    QString windowTitle() const { return QStringLiteral("Software Update"); }
    bool shown() const { return m_shown; }
    bool checking() const { return m_checking; }
    QString title() const { return m_texts.title; }
    QString message() const { return m_texts.message; }
    QString linkTitle() const { return m_texts.linkTitle; }
    QString dismissTitle() const { return m_texts.dismissTitle; }
    QUrl link() const { return m_texts.link; }

    // Shows the window and starts a check; while one runs, only shows the window.
    Q_INVOKABLE void checkNow();
    // Opens the newer version's page and closes the window.
    Q_INVOKABLE void openLink();
    // Closes the window; a check still running goes on and is shown by the next request.
    Q_INVOKABLE void dismiss();

signals:
    void changed();

private:
    void finish(const Updater::Result& result);

    QString m_version;
    Check m_check;
    OpenUrl m_openUrl;
    bool m_shown = false;
    bool m_checking = false;
    Texts m_texts;
};

} // namespace zenk
