#pragma once

#include "startup/Zenk.h"

#include <QCoreApplication>
#include <QList>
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

    // When set, status() waits (up to 10 s) for the test to release it, as a helper that
    // is slow to answer does, and notes whether it was asked on the main thread.
    QSemaphore* answerGate = nullptr;
    std::atomic<bool> asked{false};
    std::atomic<bool> askedOnMain{false};

    Status status() override
    {
        asked = true;
        askedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (answerGate)
            answerGate->tryAcquire(1, 10000);
        return current;
    }
    void invalidate() override { ++invalidations; }
    Result install(const QString& prompt) override
    {
        prompts.append(prompt);
        const Result result = results.isEmpty() ? Result::Failed : results.takeFirst();
        if (result == Result::Installed)
            current = afterInstall;
        return result;
    }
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
