#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>


namespace zenk::cli {

struct Arguments;

struct ApiReply {
    int status = 0;
    QByteArray body;
    QJsonValue json() const;
    // The reply's "error" text, or the status when it has none.
    QString error() const;
};

// One request to the running Zenk's loopback API (127.0.0.1, the configured apiPort)
// with the user's API secret. The secret goes only to a Zenk of this user: once
// connected, the server's end of the connection must belong to this user's uid, so a
// program of another user that took the port gets nothing. Fails with a sentence the
// tool can print (Zenk not running, the secret missing, another user's listener).
std::expected<ApiReply, QString> apiRequest(const QByteArray& method, const QString& target,
                                            const QJsonObject& body = {});

// apiRequest for a command: a failure, or an answer other than 200, is printed to
// standard error and gives none.
std::optional<ApiReply> askZenk(const QByteArray& method, const QString& target, const QJsonObject& body = {});

// One command's exchange with Zenk: with --json the answer is printed as it came,
// otherwise `print` gets it. Exit status 1 when Zenk could not be asked or refused
// (the reason is printed), else 0.
int answerCommand(const Arguments& a, const QByteArray& method, const QString& target, const QJsonObject& body,
                  const std::function<void(const QJsonValue&)>& print);

// "name=value" query items of the command's options that are given, percent-encoded and
// joined with "&", after `leading`.
QString optionQuery(const Arguments& a, std::initializer_list<const char*> names, QStringList leading = {});

// A query value of the command-line routes, percent-encoded.
QString queryValue(const QString& value);

} // namespace zenk::cli
