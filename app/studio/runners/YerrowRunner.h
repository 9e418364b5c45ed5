#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace zenk::runners {

// Runs a page's PHP snippet in the site's context with the site's PHP on our REPL archive
// "yerrow.phar": the snippet goes to a file readable only by the user, in a folder of its
// own that only the user can enter, removed after the run. One run per site: a new run
// ends the previous one, which then reports nothing. Pages hear "yerrow.status" and
// "yerrow.result" through `emit`. Lives on the orchestrator's thread.
class YerrowRunner : public QObject {
    Q_OBJECT
public:
    using Emit = std::function<void(const QJsonObject&)>;
    YerrowRunner(Emit emitter, QObject* parent = nullptr);
    ~YerrowRunner() override;

    // `php` and `sitePath` none: the site did not resolve.
    bool run(const QString& code, const std::optional<QString>& php, const std::optional<QString>& sitePath,
             const QString& archive);
    void stop();
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    void sendStatus();

    // The result message of an ended run (exit status, standard output and error).
    static QJsonObject resultMessage(int status, const QString& out, const QString& err);

private:
    Emit m_emit;
    QProcess* m_process = nullptr;
};

} // namespace zenk::runners
