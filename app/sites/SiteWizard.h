#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace zenk {

// The new-site wizard as the sites model drives it for the composer: the interface
// through which the sites model reaches the wizard feature (app/wizard), whose view
// model derives from it and which the shell installs with setComposerWizard. The base
// keeps the flags and announces their changes; on its own it starts nothing.
class SiteWizard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY isFinishedChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(bool builtWithPrompt READ builtWithPrompt NOTIFY builtWithPromptChanged)

public:
    using QObject::QObject;
    ~SiteWizard() override = default;

    bool isBusy() const { return m_isBusy; }
    bool isFinished() const { return m_isFinished; }
    bool hasError() const { return m_hasError; }
    bool builtWithPrompt() const { return m_builtWithPrompt; }

    // Clears the form and the busy, finished and error flags.
    virtual void reset();
    // Selects the custom starter kit with that text, fills the name and opens the options.
    virtual void applyStarterKit(const QString &starterKit, const QString &name);
    // Validates, and when accepted sets isBusy and starts the work.
    virtual void createProject();
    virtual void linkExistingProject();
    // The host the build will produce.
    virtual QString expectedHost() const;

    // The QML component that shows the wizard (the wizard feature's view, registered by
    // the shell); empty while none is registered.
    static QUrl viewComponent();
    static void setViewComponent(const QUrl& component);

    QString customStarterKit() const { return m_customStarterKit; }
    QString projectName() const { return m_projectName; }

signals:
    void isBusyChanged(bool busy);
    void isFinishedChanged();
    void hasErrorChanged();
    void builtWithPromptChanged();

protected:
    void setBusy(bool v);
    void setFinished(bool v);
    void setHasError(bool v);
    void setBuiltWithPrompt(bool v);

    QString m_customStarterKit;
    QString m_projectName;

private:
    bool m_isBusy = false;
    bool m_isFinished = false;
    bool m_hasError = false;
    bool m_builtWithPrompt = false;
};

} // namespace zenk
