/*
 * Writes the snippet to a private temporary file, starts the site's PHP on the archive with it and
 * turns the ended process into one "yerrow.result" message. `run` returns once the process has
 * started; the outcome comes later from the handler of `finished`, which calls `resultMessage` and
 * then `sendStatus`. `m_process` names the current run, and a handler that finds another process
 * there cleans up and stays silent. The temporary folder is held by that handler, so it lasts as
 * long as the run does.
 */
#include "studio/runners/YerrowRunner.h"

#include "platform/ChildDescriptors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUuid>

namespace zenk::runners {

namespace {
// A single invalid byte empties the whole text, so `resultMessage` then falls back to the other
// stream or to the exit code.
QString utf8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}
} // namespace

YerrowRunner::YerrowRunner(Emit emitter, QObject* parent) : QObject(parent), m_emit(std::move(emitter)) {}

YerrowRunner::~YerrowRunner()
{
    // Disconnected first, so that the end brought about by `kill` doesn't reach a handler that
    // would emit from an object being destroyed.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void YerrowRunner::sendStatus() { m_emit({{"type", "yerrow.status"}, {"running", running()}}); }

QJsonObject YerrowRunner::resultMessage(int status, const QString& out, const QString& err)
{
    // Success needs both status 0 and a JSON object. Status 0 with the output "[1]" and no error
    // text goes on below and gives error "[1]" and partial "[1]"; status 255 with both streams
    // empty gives "yerrow.phar exited with code 255".
    if (status == 0) {
        const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8());
        if (document.isObject()) return {{"type", "yerrow.result"}, {"success", true}, {"data", document.object()}};
    }
    const QString error = !err.isEmpty() ? err : !out.isEmpty() ? out : QStringLiteral("yerrow.phar exited with code %1").arg(status);
    QJsonObject result{{"type", "yerrow.result"}, {"success", false}, {"error", error}};
    if (!out.isEmpty()) result.insert("partial", out);
    return result;
}

bool YerrowRunner::run(const QString& code, const std::optional<QString>& php, const std::optional<QString>& sitePath,
                       const QString& archive)
{
    if (!php || !sitePath) {
        m_emit({{"type", "yerrow.result"}, {"success", false}, {"error", "Site not found"}});
        return false;
    }
    // Only asks the old process to end and doesn't wait. `m_process` keeps pointing to it until
    // the new one has started.
    if (running()) m_process->terminate();

    // A folder of its own (0700) and a file only the user reads (0600): other users on
    // the machine never see what the developer runs.
    auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zenk-yerrow-XXXXXX"));
    const QString snippet = folder->path() + QStringLiteral("/yerrow-")
                            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".php");
    bool written = false;
    QString writeError = folder->errorString();
    if (folder->isValid()) {
        QSaveFile file(snippet);
        if (file.open(QIODevice::WriteOnly)) {
            // Set before the code is written, so the contents are never in a file with wider
            // permissions.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(code.toUtf8());
            // QSaveFile remembers a failed write and makes `commit` return false, so this one
            // check covers the write as well.
            written = file.commit();
        }
        if (!written) writeError = file.errorString();
        QFile::setPermissions(snippet, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!written) {
        m_emit({{"type", "yerrow.result"}, {"success", false}, {"error", QStringLiteral("Failed to write snippet: ") + writeError}});
        return false;
    }

    QString project = *sitePath;
    if (!project.endsWith(QLatin1Char('/'))) project += QLatin1Char('/');
    auto* process = new QProcess(this);
    process->setProgram(*php);
    process->setArguments({archive, QStringLiteral("cli"), QStringLiteral("data=") + snippet, QStringLiteral("project=") + project,
                           QStringLiteral("--collisionGlobal=true")});
    process->setWorkingDirectory(*sitePath);
    process->setStandardInputFile(QProcess::nullDevice());
    // Both streams are drained as they come, so a large output never stalls the child.
    auto out = std::make_shared<QByteArray>(), err = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this, [process, out] { out->append(process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, this, [process, err] { err->append(process->readAllStandardError()); });
    // Captures `folder` to keep the snippet in place until PHP has ended.
    connect(process, &QProcess::finished, this, [this, process, out, err, folder](int exitCode, QProcess::ExitStatus exitStatus) {
        out->append(process->readAllStandardOutput());
        err->append(process->readAllStandardError());
        folder->remove();
        process->deleteLater();
        if (process != m_process) return;   // replaced by a newer run
        m_process = nullptr;
        // The exit code means nothing after a crash exit, so a fixed 15 is reported; with no
        // output the page reads "yerrow.phar exited with code 15".
        const int status = exitStatus == QProcess::CrashExit ? 15 : exitCode;
        m_emit(resultMessage(status, utf8OrEmpty(*out), utf8OrEmpty(*err)));
        sendStatus();
    });
    isolateChild(*process);
    process->start();
    // Blocks the calling thread for up to ten seconds, so a missing or unusable PHP is reported
    // here and not through `finished`.
    if (!process->waitForStarted(10000)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        folder->remove();
        m_emit({{"type", "yerrow.result"}, {"success", false}, {"error", QStringLiteral("Failed to start yerrow: ") + reason}});
        return false;
    }
    m_process = process;
    sendStatus();
    return true;
}

void YerrowRunner::stop()
{
    // The result and the new status follow from the `finished` handler once the process has really
    // ended.
    if (running()) m_process->terminate();
}

} // namespace zenk::runners
