/*
 * Launches the command-line tool as a child process and blocks the calling thread until it exits.
 * Both ways of running share prepare, which must finish before start because QProcess reads its
 * settings at launch. They differ in where the tool's output ends up: copied to our standard
 * output, or returned as bytes.
 */
#include "sites/SiteTool.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"
#include "sites/SitePaths.h"

#include <QProcess>
#include <cstdio>

namespace zenk {

namespace {

void prepare(QProcess &p, const QStringList &args, const SiteTool::Options &options)
{
    isolateChild(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString bin = sitepaths::binPath() + QLatin1Char('/');
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // Extra variables go in after PATH, so an entry of the same name replaces the value set before
    // it.
    for (const QString &key : options.extraEnvironment.keys())
        env.insert(key, options.extraEnvironment.value(key));
    p.setProcessEnvironment(env);
    if (!options.workingDirectory.isEmpty())
        p.setWorkingDirectory(options.workingDirectory);
    p.setProgram(SiteTool::toolPath());
    p.setArguments(args);
}

} // namespace

QString SiteTool::toolPath()
{
    return sitepaths::cliToolPath();
}

void SiteTool::runQuietly(const QStringList &args, const Options &options)
{
    QProcess p;
    prepare(p, args, options);
    reportBlockingWait("the site tool");
    p.start();
    if (!p.waitForStarted(-1)) {
        std::printf("Failed to launch quiet process: %s\n", qPrintable(p.errorString()));
        std::fflush(stdout);
        return;
    }
    // End of file on its input keeps the tool from waiting for an answer nobody can type; -1 below
    // means no time limit.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // Both streams were collected separately, so error text follows ordinary output whatever order
    // the tool wrote them in.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stdout);
    std::fflush(stdout);
}

QByteArray SiteTool::output(const QStringList &args, const Options &options)
{
    QProcess p;
    prepare(p, args, options);
    // Error text must stay out of the returned bytes, which a caller may parse.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reportBlockingWait("the site tool");
    p.start();
    if (!p.waitForStarted(-1)) {
        std::printf("%s\n", qPrintable(p.errorString()));
        std::fflush(stdout);
        return {};
    }
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

} // namespace zenk
