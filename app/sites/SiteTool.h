#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zenk {

// Runs the product's command-line tool ({base}/bin/zenk) as an argument list,
// never as shell text: site names, paths and versions reach it as single
// arguments whatever they hold. The working folder is the site folder, and the
// bin folder comes first on PATH, as it does for the user's own shell.
class SiteTool
{
public:
    struct Options {
        QString workingDirectory;
        // Extra variables for the tool; used for values that must not appear in argv.
        QProcessEnvironment extraEnvironment;
    };

    // Waits for the tool to exit and writes its output and error text to our
    // standard output. Exit status is not looked at.
    static void runQuietly(const QStringList &args, const Options &options);
    // Waits for the tool and returns its standard output (standard error goes
    // to ours). Empty when it can't start.
    static QByteArray output(const QStringList &args, const Options &options);

    static QString toolPath();
};

} // namespace zenk
