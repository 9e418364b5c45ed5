// Runs a table of request -> expected reply/event cases against a devtools sidecar (the
// real one or a scripted stand-in) and prints one line per case.
//
//   zenk-sidecar-conformance --url ws://127.0.0.1:PORT/ws --token TOKEN [--table FILE]
//
// It makes its own fixture: a git project "shop" (branch main, one commit of
// index.php) and a plain folder, under a temporary folder, named $PROJECT and $PLAIN in
// the table. Replies are matched by type and by the "match" paths ("a.b", "list[].key"
// for any element); "capture" stores values for later cases as $NAME. Exit status 0 when
// every case passed.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <cstdio>
#include <deque>

namespace {

// Main sets PROJECT and PLAIN here before the first case, and each "capture" adds to it. Entries
// last to the end of the run, so a case can use values captured by the cases before it in the
// table, and a repeated capture name replaces the earlier value.
QMap<QString, QString> vars;

// A name that has no entry in vars stays in the text with its dollar sign, so a case whose capture
// never took place sends or compares the literal $NAME.
QString substitute(QString s) {
    // Longest names first, so $PROJECT is not read as $P… of a shorter one.
    QStringList names = vars.keys();
    // With both ID and ID2 stored, replacing $ID first would turn "$ID2" into the value of ID
    // followed by a 2.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& n : names)
        s.replace(u'$' + n, vars.value(n));
    return s;
}

// Walks objects and arrays and rebuilds them with their strings substituted. Object keys are left
// alone, and numbers, booleans and null pass through. A substituted value is a string even if it
// was captured from a number.
QJsonValue substituteValue(const QJsonValue& v) {
    if (v.isString())
        return substitute(v.toString());
    if (v.isObject()) {
        QJsonObject o;
        const QJsonObject in = v.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            o.insert(it.key(), substituteValue(it.value()));
        return o;
    }
    if (v.isArray()) {
        QJsonArray a;
        for (const auto& e : v.toArray())
            a.append(substituteValue(e));
        return a;
    }
    return v;
}

// Every value at `path`; "x[]" steps into each element of the array x.
QList<QJsonValue> valuesAt(const QJsonValue& root, const QString& path) {
    // Holds the set of values reached so far. For "list[].key" on {"list":[{"key":1},{"key":2}]}
    // it goes from the root to the two elements and then to 1 and 2.
    QList<QJsonValue> current{root};
    for (const QString& step : path.split('.')) {
        QList<QJsonValue> next;
        const bool each = step.endsWith(u"[]");
        const QString key = each ? step.chopped(2) : step;
        for (const auto& v : current) {
            // A value that is not an object converts to an empty object, so stepping into it gives
            // an undefined child and the branch is dropped. A JSON null is not undefined and is
            // kept, so "absent" counts a null key as present.
            const QJsonValue child = v.toObject().value(key);
            if (child.isUndefined())
                continue;
            if (each) {
                for (const auto& e : child.toArray())
                    next << e;
            } else {
                next << child;
            }
        }
        current = next;
    }
    return current;
}

// An unknown kind name gives false, so a misspelled kind in the table makes the expectation fail
// instead of passing unnoticed.
bool kindIs(const QJsonValue& v, const QString& kind) {
    if (kind == u"string") return v.isString();
    if (kind == u"bool") return v.isBool();
    if (kind == u"number") return v.isDouble();
    if (kind == u"array") return v.isArray();
    if (kind == u"object") return v.isObject();
    return false;
}

// Whether `m` answers `expect`; `accumulated` holds the text gathered so far for an
// "accumulate" expectation.
bool matches(const QJsonObject& m, const QJsonObject& expect, QString& accumulated, QString* why) {
    // Returns without setting why, so messages of other types that pass by do not replace the
    // reason kept for a message of the right type.
    if (m.value("type").toString() != expect.value("type").toString())
        return false;
    // Substituted at comparison time, so a value captured by an earlier expectation of the same
    // case can already be used here.
    const QJsonObject match = substituteValue(expect.value("match")).toObject();
    for (auto it = match.begin(); it != match.end(); ++it) {
        const auto found = valuesAt(m, it.key());
        // One equal value among those found is enough: "list[].key" with 2 matches a list whose
        // keys are 1 and 2. A path that leads nowhere finds nothing and fails.
        if (!found.contains(it.value())) {
            *why = QStringLiteral("%1 is not %2").arg(it.key(), QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)));
            return false;
        }
    }
    // For a path with several values just the first one has its kind checked, and a missing path
    // fails.
    const QJsonObject kinds = expect.value("kinds").toObject();
    for (auto it = kinds.begin(); it != kinds.end(); ++it) {
        const auto found = valuesAt(m, it.key());
        if (found.isEmpty() || !kindIs(found.first(), it.value().toString())) {
            *why = QStringLiteral("%1 is not a %2").arg(it.key(), it.value().toString());
            return false;
        }
    }
    for (const auto& absent : expect.value("absent").toArray()) {
        if (!valuesAt(m, absent.toString()).isEmpty()) {
            *why = QStringLiteral("%1 is present").arg(absent.toString());
            return false;
        }
    }
    // This check comes after the others because it can change accumulated: a message refused by
    // match, kinds or absent must not add its text.
    const QJsonObject contains = substituteValue(expect.value("contains")).toObject();
    const QString accumulate = expect.value("accumulate").toString();
    for (auto it = contains.begin(); it != contains.end(); ++it) {
        const auto found = valuesAt(m, it.key());
        QString text = found.isEmpty() ? QString() : found.first().toString();
        // The text is added even if the wanted part is still missing, so a streamed reply can be
        // met piece by piece: "Hel" fails to contain "Hello", then "lo" completes it.
        if (it.key() == accumulate) {
            accumulated += text;
            text = accumulated;
        }
        if (!text.contains(it.value().toString())) {
            *why = QStringLiteral("%1 does not contain %2").arg(it.key(), it.value().toString());
            return false;
        }
    }
    return true;
}

// A git that cannot be started, runs past 30 seconds, crashes or exits with another status than 0
// gives false.
bool runGit(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("/usr/bin/git", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Returns 2 when the run cannot be set up (no --url, an unreadable table, no git fixture) and 1
// when the connection or a case fails, so a caller can tell the two apart.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString url, token, table = QStringLiteral(ZENK_CONFORMANCE_TABLE);
    int timeoutMs = 15000;
    const QStringList args = app.arguments();
    // Options are read in pairs. A last option without a value is ignored, and an unknown one is
    // skipped together with its value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--url") url = args[i + 1];
        else if (args[i] == u"--token") token = args[i + 1];
        else if (args[i] == u"--table") table = args[i + 1];
        else if (args[i] == u"--timeout-ms") timeoutMs = args[i + 1].toInt();
    }
    if (url.isEmpty()) {
        std::fprintf(stderr, "usage: zenk-sidecar-conformance --url ws://127.0.0.1:PORT/ws [--token T] [--table FILE]\n");
        return 2;
    }
    QFile tableFile(table);
    if (!tableFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the table %s\n", qPrintable(table));
        return 2;
    }
    const QJsonArray cases = QJsonDocument::fromJson(tableFile.readAll()).array();

    QTemporaryDir fixture;
    const QString project = QDir(fixture.path()).filePath("shop");
    const QString plain = QDir(fixture.path()).filePath("plain");
    QDir().mkpath(project);
    QDir().mkpath(plain);
    QFile php(project + "/index.php");
    php.open(QIODevice::WriteOnly);
    php.write("<?php echo 'shop';\n");
    php.close();
    // The branch name and the committer are given on the command line, so the result does not
    // depend on the git configuration of the user who runs this.
    if (!runGit(project, {"init", "-q", "-b", "main"}) || !runGit(project, {"add", "index.php"})
        || !runGit(project, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-qm", "first"})) {
        std::fprintf(stderr, "cannot make the git fixture\n");
        return 2;
    }
    // Links in the temporary path are resolved, so $PROJECT in a "match" equals a resolved path in
    // a reply.
    vars["PROJECT"] = QDir(project).canonicalPath();
    vars["PLAIN"] = QDir(plain).canonicalPath();

    QWebSocket socket;
    std::deque<QJsonObject> inbox;
    // Runs only while events are processed, that is in the connect loop and in the wait below.
    // Text that is not a JSON object is stored as an empty object without a type.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        inbox.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QUrl target(url);
    if (!token.isEmpty()) {
        QUrlQuery q(target);
        q.addQueryItem("token", token);
        target.setQuery(q);
    }
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    // Ends the loop if the handshake neither succeeds nor closes the socket. The state is checked
    // afterwards because the loop ends the same way in each case.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.open(target);
    loop.exec();
    if (socket.state() != QAbstractSocket::ConnectedState) {
        std::printf("FAIL connect: %s\n", qPrintable(socket.errorString()));
        return 1;
    }

    int failures = 0;
    // The inbox is not emptied between cases. Messages left by one case are looked at first by the
    // next, and an expectation discards what it skips, so expectations must be listed in the order
    // of arrival.
    for (const auto& c : cases) {
        const QJsonObject kase = c.toObject();
        const QString name = kase.value("name").toString();
        // The case's messages all go out before its first expectation is checked, so a value
        // captured in this case reaches the messages of later cases, not its own.
        for (const auto& s : kase.value("send").toArray())
            socket.sendTextMessage(QString::fromUtf8(QJsonDocument(substituteValue(s).toObject()).toJson(QJsonDocument::Compact)));
        QString failure;
        for (const auto& e : kase.value("expect").toArray()) {
            const QJsonObject expect = e.toObject();
            QString accumulated, lastWhy = QStringLiteral("no %1 arrived").arg(expect.value("type").toString());
            bool met = false;
            QElapsedTimer clock;
            // The time limit starts anew for each expectation, so a case with three of them may
            // take up to three times timeoutMs.
            clock.start();
            while (!met && clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
                while (!met && !inbox.empty()) {
                    const QJsonObject m = inbox.front();
                    inbox.pop_front();
                    QString why;
                    if (matches(m, expect, accumulated, &why)) {
                        met = true;
                        const QJsonObject capture = expect.value("capture").toObject();
                        for (auto it = capture.begin(); it != capture.end(); ++it) {
                            const auto found = valuesAt(m, it.value().toString());
                            // A capture path that finds nothing leaves the variable as it was and
                            // does not fail the case.
                            if (!found.isEmpty())
                                vars[it.key()] = found.first().toVariant().toString();
                        }
                    } else if (!why.isEmpty()) {
                        lastWhy = why;
                    }
                }
                if (!met)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            // The first unmet expectation ends the case, and the ones after it are not tried.
            if (!met) {
                failure = expect.value("type").toString() + ": " + lastWhy;
                break;
            }
        }
        if (failure.isEmpty()) {
            std::printf("ok   %s\n", qPrintable(name));
        } else {
            ++failures;
            std::printf("FAIL %s (%s)\n", qPrintable(name), qPrintable(failure));
        }
        // Output to a pipe is buffered in blocks, so without this a caller would not see the
        // finished cases while a later one is still waiting.
        std::fflush(stdout);
    }
    std::printf("%d of %lld cases failed\n", failures, static_cast<long long>(cases.size()));
    return failures == 0 ? 0 : 1;
}
