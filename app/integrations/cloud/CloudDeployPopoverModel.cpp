/*
 * Turns the state of a deploy controller into the texts, icons, sizes and button actions of a
 * popover. Values are worked out from the controller when read, and its changed signal is passed
 * on so that the view reads them again. Clicks and prompt answers travel the other way, as calls
 * on the controller. Kept here are the prompt model and the choice to show raw output, which is
 * saved in the user defaults. The label getters and the click handlers test the same conditions
 * separately, so a change to one needs the matching change in the other.
 */
#include "integrations/cloud/CloudDeployPopoverModel.h"

#include "core/UserDefaults.h"

#include <QMetaEnum>
#include <QVariantMap>

namespace zenk::cloud {

using Phase = CloudDeployController::Phase;

CloudDeployPopoverModel::CloudDeployPopoverModel(CloudDeployController* controller,
                                                 std::function<void(const QUrl&)> openUrl, QObject* parent)
    : QObject(parent), m_controller(controller), m_openUrl(std::move(openUrl))
{
    m_showRawOutput = UserDefaults::boolValue(QLatin1String(kShowRawOutputKey), false);
    connect(controller, &CloudDeployController::changed, this, &CloudDeployPopoverModel::controllerChanged);
    connect(&m_prompt, &CloudPromptHostModel::submitted, this, [this](const QJsonValue& value) {
        if (m_controller) m_controller->answerPrompt(value, false);
    });
    // Cancelling a question also stops the run, because answerPrompt() calls stop() when told it
    // was cancelled.
    connect(&m_prompt, &CloudPromptHostModel::cancelled, this, [this] {
        if (m_controller) m_controller->answerPrompt(QJsonValue(QJsonValue::Undefined), true);
    });
    // Called once by hand to pick up a question that was already waiting when this model was
    // created.
    controllerChanged();
}

void CloudDeployPopoverModel::controllerChanged()
{
    // A question is shown only during a run; otherwise the prompt is given an empty request.
    // Output chunks also raise changed, so setRequest() receives the same request repeatedly while
    // a question is open.
    const bool asking = m_controller && m_controller->phase() == Phase::deploying && m_controller->pending();
    m_prompt.setRequest(asking ? m_controller->pending() : std::nullopt);
    emit changed();
}

// Chooses between the run view and the card. Idle and connecting belong to the card, so a finished
// or failed run stays on view until back() resets it.
bool CloudDeployPopoverModel::runView() const
{
    if (!m_controller) return false;
    const Phase p = m_controller->phase();
    return p == Phase::deploying || p == Phase::finished || p == Phase::failed;
}

// The larger size needs both the run view and the raw output switch; the card keeps 360 by 420
// even when the saved switch is on.
int CloudDeployPopoverModel::width() const { return runView() && m_showRawOutput ? 560 : 360; }
int CloudDeployPopoverModel::height() const { return runView() && m_showRawOutput ? 500 : 420; }

QString CloudDeployPopoverModel::cardTitle() const
{
    if (!m_controller || !m_controller->connected()) return QStringLiteral("Connect your Torvane Cloud account");
    // Either sign is enough to count as deployed: a positive link lookup, or an address, which may
    // have come from the tool's own output.
    if (!m_controller->linked() && !m_controller->deployedURL()) return QStringLiteral("Ship this site to Torvane Cloud");
    return QStringLiteral("Deployed to Torvane Cloud");
}

QString CloudDeployPopoverModel::cardMessage() const
{
    if (!m_controller || !m_controller->connected())
        return QStringLiteral("Connect a Torvane Cloud account to ship this site straight from Zenk — managed PHP, "
                              "Postgres, Redis, queues, and a CDN, with no infra to wire up.");
    if (!m_controller->linked() && !m_controller->deployedURL())
        return QStringLiteral("Zenk will create a Torvane Cloud application for this project and deploy it.");
    return QStringLiteral("This project is linked to a Torvane Cloud application. Deploy again to push your latest changes.");
}

// The order of tests mirrors primary(). A linked application with no known address has nothing to
// visit, so it offers Deploy.
QString CloudDeployPopoverModel::primaryText() const
{
    if (!m_controller || !m_controller->connected())
        return m_controller && m_controller->phase() == Phase::connecting ? QStringLiteral("Waiting for browser…")
                                                                          : QStringLiteral("Connect Torvane Cloud");
    if (!m_controller->linked() && !m_controller->deployedURL()) return QStringLiteral("Ship to Torvane Cloud");
    return m_controller->deployedURL() ? QStringLiteral("Visit site") : QStringLiteral("Deploy");
}

// An empty text goes with the cases where secondary() does nothing: connected, but with no address
// known.
QString CloudDeployPopoverModel::secondaryText() const
{
    if (!m_controller || !m_controller->connected()) return QStringLiteral("I've connected — refresh");
    if (m_controller->deployedURL()) return QStringLiteral("Deploy again");
    return {};
}

QString CloudDeployPopoverModel::deployedURL() const
{
    return m_controller ? m_controller->deployedURL().value_or(QString()) : QString();
}

QString CloudDeployPopoverModel::errorMessage() const
{
    return m_controller ? m_controller->errorMessage().value_or(QString()) : QString();
}

QString CloudDeployPopoverModel::headerIcon() const
{
    if (!m_controller) return {};
    switch (m_controller->phase()) {
    case Phase::finished: return QStringLiteral("check");
    case Phase::failed: return QStringLiteral("cross");
    default: return QStringLiteral("progress");
    }
}

QString CloudDeployPopoverModel::headerText() const
{
    if (!m_controller) return {};
    switch (m_controller->phase()) {
    case Phase::finished: return QStringLiteral("Deploy finished");
    case Phase::failed:
        // The exit code can be absent, since ship() also fails when no runner command is available
        // and no process was started.
        return m_controller->exitCode() ? QStringLiteral("Deploy ended (exit %1)").arg(*m_controller->exitCode())
                                        : QStringLiteral("Deploy ended");
    default: return QStringLiteral("Shipping to Torvane Cloud…");
    }
}

bool CloudDeployPopoverModel::showStop() const { return m_controller && m_controller->phase() == Phase::deploying; }
bool CloudDeployPopoverModel::showBack() const { return runView() && !showStop(); }
// The controller can be used without a test of its own here, because showBack() is false when
// there is none.
bool CloudDeployPopoverModel::showVisit() const { return showBack() && m_controller->deployedURL().has_value(); }

QString CloudDeployPopoverModel::phaseName() const
{
    if (!m_controller) return QStringLiteral("idle");
    // Returns the enumerator's own spelling, such as "deploying", so renaming a Phase value
    // changes the text given to the view.
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(m_controller->phase())));
}

QString CloudDeployPopoverModel::summaryTitle() const
{
    if (!m_controller) return {};
    switch (m_controller->phase()) {
    case Phase::deploying: return QStringLiteral("Deploying ") + m_controller->siteName();
    case Phase::finished: return QStringLiteral("Your app is live");
    case Phase::failed: return QStringLiteral("Deployment failed");
    default: return {};
    }
}

QString CloudDeployPopoverModel::summaryDetail() const
{
    if (!m_controller) return {};
    switch (m_controller->phase()) {
    case Phase::deploying: return m_controller->currentStepLabel();
    case Phase::finished: return deployedURL();
    case Phase::failed: return errorMessage();
    default: return {};
    }
}

QString CloudDeployPopoverModel::summaryCaption() const
{
    if (!m_controller) return {};
    switch (m_controller->phase()) {
    case Phase::deploying: return m_controller->stepElapsed().value_or(QString());
    case Phase::finished:
        return m_controller->deployDuration() ? QStringLiteral("Deployed in ") + *m_controller->deployDuration() : QString();
    case Phase::failed:
        // Points to the output only when summaryDetail() has no error message to show.
        return m_controller->errorMessage() ? QString() : QStringLiteral("The full CLI output has the details.");
    default: return {};
    }
}

QVariantList CloudDeployPopoverModel::stages() const
{
    QVariantList list;
    if (!m_controller) return list;
    // The stage's number is compared with the label index, so the order of the Stage enumerators
    // has to match the labels.
    const int s = int(m_controller->stage());
    const Phase phase = m_controller->phase();
    const char* labels[] = {"Prepare", "Build", "Release"};
    for (int i = 0; i < 3; ++i) {
        QString icon;
        // With stage 1, a running deploy gives check, pulse, circle and a failed one gives check,
        // cross, circle. A finished deploy gets three checks whatever stage was last seen in the
        // output.
        if (i < s || phase == Phase::finished) icon = QStringLiteral("check");
        else if (i == s && phase == Phase::failed) icon = QStringLiteral("cross");
        else if (i == s) icon = QStringLiteral("pulse");
        else icon = QStringLiteral("circle");
        list.append(QVariantMap{{"label", QString::fromLatin1(labels[i])}, {"icon", icon}, {"reached", i <= s}});
    }
    return list;
}

QString CloudDeployPopoverModel::outputText() const
{
    if (!m_controller || m_controller->output().isEmpty()) return QStringLiteral("Starting deploy…");
    return m_controller->output();
}

QString CloudDeployPopoverModel::footerText() const
{
    // Names what the next click does, not the current state.
    return m_showRawOutput ? QStringLiteral("Hide output") : QStringLiteral("Show output");
}

bool CloudDeployPopoverModel::promptVisible() const { return m_prompt.active(); }

void CloudDeployPopoverModel::primary()
{
    if (!m_controller) return;
    // Uses connectAccount() rather than deploy(), so this click asks for a sign-in without asking
    // for a deploy to follow it.
    if (!m_controller->connected()) return m_controller->connectAccount();
    if (!m_controller->linked() && !m_controller->deployedURL()) return m_controller->ship();
    // Reached once the site is linked or has an address. A known address makes this button a
    // visit, and deploying again moves to secondary().
    if (m_controller->deployedURL()) return visit();
    m_controller->ship();
}

void CloudDeployPopoverModel::secondary()
{
    if (!m_controller) return;
    // Reads the saved tokens again, so an account that has been stored is noticed without waiting
    // for a signal.
    if (!m_controller->connected()) return m_controller->refreshLinkStatus(true);
    if (m_controller->deployedURL()) m_controller->ship();
}

void CloudDeployPopoverModel::stop()
{
    if (m_controller) m_controller->stop();
}

void CloudDeployPopoverModel::back()
{
    // reset() clears a finished or failed run and ignores other phases, while the close request is
    // sent in any case.
    if (m_controller) m_controller->reset();
    emit closeRequested();
}

void CloudDeployPopoverModel::visit()
{
    const QUrl url(deployedURL(), QUrl::StrictMode);
    // An address such as "example.com" parses as a valid relative URL with no scheme, so validity
    // alone would let it through to the opener.
    if (deployedURL().isEmpty() || !url.isValid() || url.scheme().isEmpty()) return;
    if (m_openUrl) m_openUrl(url);
}

void CloudDeployPopoverModel::toggleOutput()
{
    m_showRawOutput = !m_showRawOutput;
    // Saved at once, so the next model to be constructed starts with the same choice. The changed
    // signal is needed because the size and footer text depend on it.
    UserDefaults::setValue(QLatin1String(kShowRawOutputKey), m_showRawOutput);
    emit changed();
}

} // namespace zenk::cloud
