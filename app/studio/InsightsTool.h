#pragma once

#include "capture/insights/RequestInsightsStore.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace zenk::insightstool {

// "GetZenkInsights", the host tool the application answers for the coding agents: the
// site's latest captured payloads ("entries", the studio's entries view) or its request
// insights report ("issues").

// The definition registered with the sidecar.
QJsonObject toolDefinition();

enum class View { entries, issues, unknown };
// Absent, blank or "entries" (any case, blanks trimmed): entries; "issues": issues.
View parseView(const QJsonValue& value);
// A boolean itself; a number whose integer value is 1; the strings "true" and "1".
bool flagValue(const QJsonValue& value);

// A contiguous tail of the dumps. By request: whole requests from the newest back until
// `limit` entries are shown (session and monitoring queries ride along uncounted; a
// request of only those counts one); the oldest request may be cut to its newest
// entries. Otherwise the last `limit` dumps.
QList<QJsonObject> keepLatestRequests(const QList<QJsonObject>& dumps, int limit, bool byRequest);
// The entries view's selection: every kind by request, or one kind's last `limit`.
QList<QJsonObject> selectEntries(const QList<QJsonObject>& dumps, const std::optional<QString>& type, int limit);

// Which session a call is about: the one on the caller's worktree, or with no worktree
// the only session that has pages open; never a guess between several.
struct Candidate {
    QString site;
    std::optional<QString> worktreeId;
    bool hasBrowsers = false;
    bool operator==(const Candidate&) const = default;
};
std::optional<Candidate> pickCandidate(const std::optional<QString>& worktreeId, const QList<Candidate>& candidates);

// What the answer reads besides the arguments.
struct Sources {
    bool intercepting = false;   // the capture switch
    bool cli = false;            // command-line runs are captured too
    std::function<QList<QJsonObject>(const QString& sitePath)> dumps;
    RequestInsightsStore* store = nullptr;
    qint64 cursor = 0;           // the dump store's sequence
};
// The text for the call's "args" about the site `siteKey` at `sitePath`, or the error
// text for the agent.
std::expected<QString, QString> answer(const QJsonValue& args, const QString& siteKey, const QString& sitePath,
                                       const Sources& sources);

} // namespace zenk::insightstool
