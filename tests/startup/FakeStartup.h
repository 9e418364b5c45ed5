#pragma once

#include "startup/Zenk.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// A helper installation that answers from a script instead of the system.
class FakeHelperInstallation : public zenk::HelperInstallation {
public:
    Status current;
    QList<Result> results;  // consumed one per install(); Failed when empty
    QStringList prompts;
    int invalidations = 0;
    // What an install that succeeds makes of the status.
    Status afterInstall{true, true};

    // A step ("status", "install", "services folder") named here waits (up to 10 s) for
    // the test to release the gate, as a slow helper or an open password dialog does.
    // Every step notes when it began and whether it ran on the main thread.
    QString slowStep;
    QSemaphore* answerGate = nullptr;
    std::atomic<bool> asked{false};
    std::atomic<bool> askedOnMain{false};

    QStringList begun() const
    {
        QMutexLocker lock(&m_lock);
        return m_begun;
    }
    QStringList stepsOnMain() const
    {
        QMutexLocker lock(&m_lock);
        return m_onMain;
    }

    Status status() override
    {
        asked = true;
        if (step(QStringLiteral("status")))
            askedOnMain = true;
        return current;
    }
    bool filesInstalled() override { return current.installed; }
    void invalidate() override { ++invalidations; }
    Result install(const QString& prompt) override
    {
        step(QStringLiteral("install"));
        prompts.append(prompt);
        const Result result = results.isEmpty() ? Result::Failed : results.takeFirst();
        if (result == Result::Installed)
            current = afterInstall;
        return result;
    }
    std::optional<ServicesFolderAnswer> prepareUserServicesFolder() override
    {
        step(QStringLiteral("services folder"));
        return std::nullopt;
    }

private:
    // Notes the step; waits when it is the slow one. True when on the main thread.
    bool step(const QString& name)
    {
        const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        {
            QMutexLocker lock(&m_lock);
            m_begun.append(name);
            if (onMain)
                m_onMain.append(name);
        }
        if (answerGate && name == slowStep)
            answerGate->tryAcquire(1, 10000);
        return onMain;
    }

    mutable QMutex m_lock;
    QStringList m_begun;
    QStringList m_onMain;
};

class RecordingUi : public zenk::StartupUi {
public:
    QList<CancelChoice> choices;  // consumed one per question; ContinueWithoutHelper when empty
    QStringList alertTitles;
    QStringList questionTitles;
    QStringList questionMessages;
    int quits = 0;

    void showAlert(const QString& title, const QString&, zenk::AlertStyle) override { alertTitles.append(title); }
    CancelChoice askAfterCancelledInstall(const QString& title, const QString& message) override
    {
        questionTitles.append(title);
        questionMessages.append(message);
        return choices.isEmpty() ? CancelChoice::ContinueWithoutHelper : choices.takeFirst();
    }
    void quitApplication() override { ++quits; }
};

class CountingDelegate : public zenk::StartupDelegate {
public:
    int finished = 0;
    void finishStartup() override { ++finished; }
};
