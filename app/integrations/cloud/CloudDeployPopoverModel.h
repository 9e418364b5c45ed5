/*
 * Presents one deploy controller to QML as read-only properties that nearly all share a single
 * changed() signal, so one emission makes QML read every bound value again. User actions come back
 * through the invokable methods, and closing is asked for with closeRequested() instead of being
 * done here. The controller is referenced without being owned, while the prompt model is a member
 * and lives exactly as long as this object.
 */
#pragma once

#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudPromptHostModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>

namespace zenk::cloud {

// Everything the deploy popover shows and does, read from one site's deploy controller:
// the account card, the run view's header, summary, stage row and output, the prompt,
// and the popover's size. The QML only binds.
class CloudDeployPopoverModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the deploy popover's presenter.")
    Q_PROPERTY(bool runView READ runView NOTIFY changed)
    Q_PROPERTY(int width READ width NOTIFY changed)
    Q_PROPERTY(int height READ height NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString cardMessage READ cardMessage NOTIFY changed)
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QString secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QString deployedURL READ deployedURL NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // "progress", "check" or "cross"
    Q_PROPERTY(QString headerIcon READ headerIcon NOTIFY changed)
    Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
    Q_PROPERTY(bool showStop READ showStop NOTIFY changed)
    Q_PROPERTY(bool showVisit READ showVisit NOTIFY changed)
    Q_PROPERTY(bool showBack READ showBack NOTIFY changed)
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
    Q_PROPERTY(QString summaryDetail READ summaryDetail NOTIFY changed)
    Q_PROPERTY(QString summaryCaption READ summaryCaption NOTIFY changed)
    Q_PROPERTY(QVariantList stages READ stages NOTIFY changed)
    Q_PROPERTY(bool showRawOutput READ showRawOutput NOTIFY changed)
    Q_PROPERTY(QString outputText READ outputText NOTIFY changed)
    Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
    Q_PROPERTY(bool promptVisible READ promptVisible NOTIFY changed)
    Q_PROPERTY(zenk::cloud::CloudPromptHostModel* prompt READ prompt CONSTANT)
public:
    // The controller is held in a QPointer, so passing it here does not hand over ownership. The
    // way an address is opened comes in as a callback, which keeps that choice with the creator of
    // the model.
    CloudDeployPopoverModel(CloudDeployController* controller, std::function<void(const QUrl&)> openUrl,
                            QObject* parent = nullptr);

    static constexpr const char* kShowRawOutputKey = "cloudDeployShowRawOutput";

    bool runView() const;
    int width() const;
    int height() const;
    QString cardTitle() const;
    QString cardMessage() const;
    QString primaryText() const;
    QString secondaryText() const;
    QString deployedURL() const;
    QString errorMessage() const;
    QString headerIcon() const;
    QString headerText() const;
    bool showStop() const;
    bool showVisit() const;
    bool showBack() const;
    QString phaseName() const;
    QString summaryTitle() const;
    QString summaryDetail() const;
    QString summaryCaption() const;
    // One map per stage: {label, icon: check|cross|pulse|circle, reached}.
    QVariantList stages() const;
    bool showRawOutput() const { return m_showRawOutput; }
    QString outputText() const;
    QString footerText() const;
    bool promptVisible() const;
    // Hands out the address of a member, so the pointer stays the same for the model's whole life;
    // that is what allows the property to be CONSTANT. The caller must not delete it.
    CloudPromptHostModel* prompt() { return &m_prompt; }

    Q_INVOKABLE void primary();
    Q_INVOKABLE void secondary();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void back();
    Q_INVOKABLE void visit();
    Q_INVOKABLE void toggleOutput();

signals:
    // The notifier of every property except prompt. A new property can reuse it as long as each
    // change to its value leads to an emission.
    void changed();
    void closeRequested();

private:
    void controllerChanged();

    // Turns null by itself when the controller is destroyed, so it has to be tested before each
    // use.
    QPointer<CloudDeployController> m_controller;
    // Calling an empty std::function throws, so this needs a target before it is called.
    std::function<void(const QUrl&)> m_openUrl;
    CloudPromptHostModel m_prompt;
    bool m_showRawOutput = false;
};

} // namespace zenk::cloud
