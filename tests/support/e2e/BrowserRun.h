#pragma once

// The browser tests' C++ side: a script of tests/browser (playwright-core driving Debian's
// chromium, see tests/browser/runner.mjs) run with node, its one JSON line read back.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <expected>

namespace zenk::test {

struct BrowserRunOptions {
    // Run the browser as the second local user (otherUser()) instead of this one.
    bool asOtherUser = false;
    int timeoutMs = 120000;
    // The browser's HOME (its NSS database is $HOME/.pki/nssdb); empty: a new one of its own.
    QString home;
};

// What is missing for a browser test (node, chromium, the pinned playwright-core that
// scripts/setup installs in tests/browser), or empty when nothing is.
QString missingBrowserParts();

// Runs tests/browser/`script` with `arguments`, this thread's event loop turning meanwhile
// (the servers the page reaches may answer through it). The script's result, or an error
// with what it printed: a part missing, a failed run, or its own {"error": …}.
std::expected<QJsonObject, QString> runBrowserScript(const QString& script, const QStringList& arguments,
                                                     const BrowserRunOptions& options = {});

// The base64 SHA-256 of a PEM certificate's public key, as chromium's list of trusted
// keys takes it; an error when openssl cannot read the file.
std::expected<QString, QString> publicKeyHash(const QString& certificatePem);

} // namespace zenk::test
