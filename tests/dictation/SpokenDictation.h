#pragma once

// Spoken developer dictation for measuring the speech engine: espeak-ng says a sentence in
// American English, sox brings it to the engine's 16 kHz, and the dictation service hears
// it through the same audio seam the microphone uses. Shared by the dictation test and
// bench_dictation.
#include "dictation/DictationService.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace zenk::spoken {

// Typical requests to a coding agent. None of them is among the phrases the dictation
// model is weighted with: the measurement is of unseen sentences.
inline const QStringList& sentences()
{
    static const QStringList list = {
        "add a new route for the user profile page",
        "create a migration that adds an email column to the users table",
        "fix the failing test in the checkout controller",
        "rename the variable total to order total",
        "make the button on the home page blue",
        "write a function that returns the list of active users",
        "move the database settings into the environment file",
        "show an error message when the password is too short",
        "add a search field to the top of the products page",
        "remove the unused import from the main file",
        "return a json response with the status code",
        "cache the results of the query for one hour",
        "log every request that takes longer than two seconds",
        "send a welcome email after the user signs up",
        "add pagination to the list of orders",
        "check that the form is valid before saving",
        "update the readme with the install steps",
        "sort the table by the date it was created",
        "explain why this query is slow",
        "run the tests again and show me the output",
    };
    return list;
}

// Requests about the fixture site in tests/dictation/site: they name its models, tables and
// controllers (invoice, subscription, tenant, webhook, refund), which the general model
// hears as look-alikes.
inline const QStringList& siteSentences()
{
    static const QStringList list = {
        "add a due date to the invoice model",
        "the webhook controller returns a server error",
        "create a migration for the subscriptions table",
        "show the tenant name on the invoice page",
        "cancel the subscription when the payment fails",
        "send a refund when the invoice is paid twice",
        "log every webhook request from stripe",
        "list the invoices of each tenant",
    };
    return list;
}

// The fixture site: a few files of a small billing application, and other people's code in
// vendor and node_modules.
inline QString siteFolder() { return QStringLiteral(ZENK_DICTATION_SITE); }

// The sentences spoken one after another with a second of silence between them, as
// 16 kHz mono 16-bit samples; empty with the reason when espeak-ng or sox is missing or fails.
inline QByteArray speak(const QStringList& texts, QString* error)
{
    const QString espeak = QStandardPaths::findExecutable("espeak-ng"), sox = QStandardPaths::findExecutable("sox");
    if (espeak.isEmpty() || sox.isEmpty()) {
        *error = "espeak-ng and sox are needed (scripts/setup)";
        return {};
    }
    QTemporaryDir dir;
    const QByteArray pause(32000, '\0');
    QByteArray audio = pause;
    for (const QString& text : texts) {
        const QString wav = dir.filePath("said.wav"), raw = dir.filePath("said.raw");
        if (QProcess::execute(espeak, {"-v", "en-us", "-s", "140", "-w", wav, text}) != 0
            || QProcess::execute(sox, {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}) != 0) {
            *error = "could not synthesise \"" + text + "\"";
            return {};
        }
        QFile f(raw);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = "no audio for \"" + text + "\"";
            return {};
        }
        audio += f.readAll() + pause;
    }
    return audio;
}

// Substitutions, insertions and deletions that turn the heard words into the said ones.
inline int wordErrors(const QStringList& said, const QStringList& heard)
{
    std::vector<int> row(heard.size() + 1);
    for (qsizetype j = 0; j <= heard.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= said.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

inline QStringList words(const QString& text) { return text.toLower().split(' ', Qt::SkipEmptyParts); }

// What a dictation service with this engine writes down from the audio: the service reads
// it as it would a microphone's, 0.1 s at a time, utterances ending at pauses.
inline QString transcribe(const QByteArray& audio, DictationService::EngineFactory engine, QString* error)
{
    DictationService service(
        [&](const QString&, QString*) {
            auto source = std::make_unique<QBuffer>();
            source->setData(audio);
            source->open(QIODevice::ReadOnly);
            return std::unique_ptr<QIODevice>(std::move(source));
        },
        std::move(engine));
    QEventLoop loop;
    QObject::connect(&service, &DictationService::stateChanged, &loop, [&] {
        if (service.state() == DictationService::State::idle || service.state() == DictationService::State::error) loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    service.start("en-US");
    if (service.state() == DictationService::State::recording) loop.exec();
    if (service.state() != DictationService::State::idle) *error = service.errorMessage().isEmpty() ? "no end" : service.errorMessage();
    return service.transcript();
}

// The word error rate of the engine over the sentences, spoken in one dictation.
struct ErrorRate {
    int errors = 0;
    int words = 0;
    QString heard;
    double rate() const { return words ? double(errors) / words : 1.0; }
};
inline ErrorRate errorRate(const QByteArray& audio, const QStringList& said, DictationService::EngineFactory engine, QString* error)
{
    ErrorRate result;
    result.heard = transcribe(audio, std::move(engine), error);
    const QStringList saidWords = words(said.join(' '));
    result.words = int(saidWords.size());
    result.errors = wordErrors(saidWords, words(result.heard));
    return result;
}

} // namespace zenk::spoken
