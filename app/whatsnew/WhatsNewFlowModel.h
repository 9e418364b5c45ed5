#pragma once

#include "whatsnew/WhatsNewHost.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The steps of the general tour, in order.
enum class WhatsNewStep { welcome, applications, ai, devtools, aiProviders };

// The general edition's tour: the step shown, the user's Studio choice, the moves of the
// footer buttons and the arrow keys, and what the Studio choice does when the user goes
// on. The choice is applied only by continueFromDevtools(): closing the window before
// applies nothing. Main thread.
class WhatsNewFlowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ stepName NOTIFY stepChanged)
    // The step's view (a file of the views' module) and its initial properties.
    Q_PROPERTY(QString stepView READ stepView NOTIFY stepChanged)
    Q_PROPERTY(QVariantMap stepViewProperties READ stepViewProperties NOTIFY stepChanged)
    // Rises each time a step is entered, after the step's properties changed: the view
    // makes the step's view anew.
    Q_PROPERTY(int stepRequest READ stepRequest NOTIFY stepRequestChanged)
    Q_PROPERTY(bool keepStudio READ keepStudio WRITE setKeepStudio NOTIFY keepStudioChanged)
    Q_PROPERTY(QVariantList dots READ dots NOTIFY progressChanged)
    Q_PROPERTY(QString progressDescription READ progressDescription NOTIFY progressChanged)
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY progressChanged)
    Q_PROPERTY(bool hasFooterButton READ hasFooterButton NOTIFY stepChanged)
    Q_PROPERTY(QString footerButtonTitle READ footerButtonTitle NOTIFY progressChanged)
    Q_PROPERTY(bool arrowKeysEnabled READ arrowKeysEnabled NOTIFY stepChanged)
    Q_PROPERTY(bool showDockIcon READ showDockIcon WRITE setShowDockIcon NOTIFY showDockIconChanged)
    Q_PROPERTY(double studioMockSaturation READ studioMockSaturation NOTIFY keepStudioChanged)
    Q_PROPERTY(double studioMockOpacity READ studioMockOpacity NOTIFY keepStudioChanged)
public:
    WhatsNewFlowModel(WhatsNewSettings& settings, WhatsNewTracker tracker, std::function<void()> finish,
                      bool keepStudio, QObject* parent = nullptr);

    static QString stepName(WhatsNewStep step);
    // welcome, applications, ai, devtools, then aiProviders only while Studio is kept.
    static QList<WhatsNewStep> progressSteps(bool keepStudio);

    WhatsNewStep step() const { return m_step; }
    QString stepName() const { return stepName(m_step); }
    QString stepView() const;
    QVariantMap stepViewProperties() const;
    bool keepStudio() const { return m_keepStudio; }
    void setKeepStudio(bool on);
    QVariantList dots() const;
    QString progressDescription() const;
    bool hasBack() const;
    bool hasFooterButton() const { return m_step != WhatsNewStep::aiProviders; }
    QString footerButtonTitle() const;
    // The arrow keys move the tour everywhere but on the providers step, whose list
    // takes them.
    bool arrowKeysEnabled() const { return m_step != WhatsNewStep::aiProviders; }
    bool showDockIcon() const { return m_settings.showDockIcon(); }
    void setShowDockIcon(bool on);
    // The Studio picture in colour while Studio is kept, grey and faded while not.
    double studioMockSaturation() const { return m_keepStudio ? 1.0 : 0.0; }
    double studioMockOpacity() const { return m_keepStudio ? 1.0 : 0.55; }

    Q_INVOKABLE void goToStep(const QString& name);
    Q_INVOKABLE void pressFooterButton();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    Q_INVOKABLE void continueFromDevtools();
    // The window appeared / the providers step appeared: their usage events.
    Q_INVOKABLE void windowShown();
    int stepRequest() const { return m_stepRequest; }
    Q_INVOKABLE void providersShown();
    // The providers step's own final button.
    Q_INVOKABLE void finish();

signals:
    void stepChanged();
    void stepRequestChanged();
    void progressChanged();
    void keepStudioChanged();
    void showDockIconChanged();

private:
    void goTo(WhatsNewStep step);
    int currentIndex() const;

    WhatsNewSettings& m_settings;
    WhatsNewTracker m_track;
    std::function<void()> m_finish;
    WhatsNewStep m_step = WhatsNewStep::welcome;
    bool m_keepStudio;
    int m_stepRequest = 0;
};

} // namespace zenk
