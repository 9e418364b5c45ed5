#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zenk {

// The hosts of the outside services: the environment variable wins, then the user
// default, then the built-in address. Only https, or http to a loopback address, is
// accepted (tokens travel to these hosts); anything else falls back to the default.
struct ServiceHosts
{
    QUrl brennock;  // OAuth endpoints, "/api/" and the web console
    QUrl plumet;    // "/api/" and the dashboard
    QUrl website;   // the product's web site (the sign-in callback pages)

    static ServiceHosts current();
    // True for https, and for http to 127.0.0.0/8, ::1 or localhost.
    static bool isAllowed(const QUrl &url);
    // Same scheme, host and port: where a token for `base` may be sent.
    static bool sameOrigin(const QUrl &url, const QUrl &base);
};

} // namespace zenk
