#pragma once

// What every end-to-end run sets up around the application: the programs it needs, free
// ports written where the application reads them, requests to the local sites and to the
// internal API as the command-line tool sends them, and the end of what a run left running.
// Each function reports a failure as a value; the test decides what it asserts.

#include "tests/support/HelperProcess.h"
#include "tests/support/TestProcesses.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>

namespace zenk::test {

// A message naming the first of `programs` that is missing: a name is looked for in the
// system's program folders, a path (a program of this build) must be an executable file.
// Empty when every one is there.
QString missingProgram(const QStringList& programs);

// Checks that `programs` are there (missingProgram), then starts the real helper as root
// (directly or through password-less sudo) and exports its socket, so the application's
// helper client talks to it. The error says why not.
std::expected<void, QString> startHelperAsRoot(HelperProcess& helper, const QStringList& programs = {});

// The loopback ports of one run, all different, each free a moment before it was written.
struct RunPorts {
    quint16 http = 0;
    quint16 https = 0;
    quint16 dns = 0;
    quint16 api = 0;
    quint16 smtp = 0;
    quint16 devtools = 0;
};

// Picks free ports for the web server (http and https), the DNS server, the internal API,
// the mail catcher and the devtools sidecar, and writes them where the application reads
// them: the web, DNS and sidecar ports in the preferences, the API and SMTP ports in
// zenk.json. No run then goes for 80, 443, 53 or the default ports of the API, the catcher
// and the sidecar, which another run may hold.
RunPorts useFreePorts();

// A first start that is over: onboarding done, and `<test root>/My Sites` parked (named in
// the preferences, which are written out) with the site "demo", whose front page is
// `indexPhp`. Returns the sites folder, empty when the page could not be written.
QString parkDemoSite(const QByteArray& indexPhp);

// The header the command-line tool sends to the internal API's /cli routes: the user's
// secret from the base folder ("none" while the API has made none).
QPair<QByteArray, QByteArray> cliSecretHeader();
// The same as one "Name: value" line, for curl's -H.
QString cliSecretHeaderLine();

// curl's arguments for a request to `url`: silent but for errors, the answer's status line
// and headers included (-i), at most `maxSeconds` long. A host name (a site of the local
// domain) is resolved to 127.0.0.1 with --resolve, so no name server is asked. `options`
// (a method, a header, a CA file) come before the URL.
QStringList curlArguments(const QString& url, const QStringList& options = {}, int maxSeconds = 10);

// Runs curl with curlArguments(...) and returns what it printed (the whole answer) and its
// exit code. This thread waits: nothing queued for it (a service's restart, say) happens
// while the request runs.
ProgramOutput fetch(const QString& url, const QStringList& options = {}, int maxSeconds = 10);
// The same with this thread's event loop turning meanwhile, for a server or service that
// lives in the test process and answers through it.
ProgramOutput fetchWhileServing(const QString& url, const QStringList& options = {}, int maxSeconds = 10);

// A route of the internal API on `apiPort`, with the user's secret as the command-line
// tool sends it (fetch).
ProgramOutput fetchCli(quint16 apiPort, const QString& path);

// The JSON object after the headers of a whole answer as fetch returns it; empty when the
// answer has none.
QJsonObject jsonBody(const QByteArray& answer);

// A service's status as a /cli/status report lists it, "<missing>" when it is not listed.
QString serviceStatus(const QJsonObject& report, const QString& name);

// The process id in the service PID file `name` ("fpm-8_2.pid") of this run; 0 when the
// file is not there.
qint64 recordedPid(const QString& name);

// The live PHP-FPM masters started with the configuration file `config`, by their title.
QList<qint64> fpmMasters(const QString& config);

// Whether something accepts connections on 127.0.0.1:`port` within `timeoutMs`.
bool waitForPort(quint16 port, int timeoutMs);

// Ends every process of this run's base folder (the services a run started, which have
// no one left to stop them): SIGKILL, through sudo for those the test user may not signal,
// then waits up to `timeoutMs` for them to be gone. Returns those still alive.
QSet<qint64> killProcessesOfBase(int timeoutMs = 10000);

} // namespace zenk::test
