#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zenk {

// The "Connect AI Providers" screen's hold on the providers model. The model (the AI
// settings' providers list over the devtools sidecar) belongs to a feature this kit may not
// include, so the shell hands in a factory; each screen makes its own model and keeps it
// for as long as it lives. Without a factory the screen says that providers cannot be
// connected here. Main thread.
class AiProvidersConnection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model CONSTANT)
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool claudeConnected READ claudeConnected NOTIFY changed)
    Q_PROPERTY(bool showsSkipHint READ showsSkipHint NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    using Factory = std::function<QObject*(QObject* parent)>;
    using Tracker = std::function<void(const QString& event)>;
    static void setFactory(Factory factory);
    static void setTracker(Tracker tracker);

    explicit AiProvidersConnection(QObject* parent = nullptr);
    ~AiProvidersConnection() override;

    QObject* model() const { return m_model; }
    bool available() const { return m_model != nullptr; }
    // Whether the engine lists the Claude Code command-line tool among the connected.
    bool claudeConnected() const;
    // Every state but "unreachable" and "engineMissing" (whose one message says so itself)
    // tells the user that continuing is fine.
    bool showsSkipHint() const;
    QVariantMap texts() const;
    // The ids of the connected providers, as the model lists them.
    QStringList connectedIds() const;

    // The screen is on screen or went away: the model talks to the engine only meanwhile.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // The continue button: "onboarding_ai_skipped" when nothing is connected; the host
    // then runs its own action.
    Q_INVOKABLE void continueChosen();

signals:
    void changed();

private:
    QPointer<QObject> m_model;
    bool m_started = false;
};

} // namespace zenk
