#pragma once

#include "capture/insights/InsightsKinds.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// One problem found in one request, job or command: an N+1 query, a duplicate query, a
// slow query, an error or a slow request.
struct InsightsFinding {
    struct Place {
        QString location;
        std::optional<QString> source;
        qint64 count = 0;
        bool operator==(const Place&) const = default;
    };
    struct Breakdown {
        double databaseMs = 0, httpMs = 0, applicationMs = 0;
        bool operator==(const Breakdown&) const = default;
    };

    QString id;
    QString kind;
    QString severity;
    bool actionable = false;
    QString title;
    qint64 count = 0;
    std::optional<qint64> distinct;
    std::optional<double> timeMs;
    std::optional<double> maxMs;
    std::optional<QString> fingerprint;
    std::optional<QString> connection;
    std::optional<QString> location;
    std::optional<QString> source;
    std::optional<InsightsLocationClass> locationClass;
    std::optional<QList<Place>> locations;
    std::optional<QString> table;
    std::optional<QString> via;
    std::optional<QString> lazy;
    std::optional<QString> key;
    std::optional<bool> connectionSetup;
    std::optional<bool> coldStart;
    std::optional<qint64> status;
    std::optional<Breakdown> breakdown;
    std::optional<QString> hint;
    std::optional<QString> example;

    // Absent fields leave their key out; "example" only with examples.
    QJsonObject jsonObject(bool includeExamples) const;
    bool operator==(const InsightsFinding&) const = default;
};

// The id: kind, ":" and the hex hash of fingerprint, NUL, file, NUL, route key. Holds
// no count or time, so the same problem at the same place gets the same id every time.
void assignFindingID(InsightsFinding& finding, const QString& fingerprint, const QString& file, const QString& routeKey);
// The statement followed by " -- bindings: " and the bindings as compact JSON, when
// they are a list or an object; else the statement alone.
QString exampleWithBindings(const QString& sql, const QJsonValue& bindings);
// Severity, then kind, then more repeats, then more time, then id.
bool findingPrecedes(const InsightsFinding& a, const InsightsFinding& b);

} // namespace zenk
