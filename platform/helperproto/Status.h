#pragma once

#include <QString>

#include <optional>

namespace zenk {

// Run status shared by services and the helper's monitored processes.
enum class Status { active, inactive, error };

QString statusRawValue(Status status);              // "active", "inactive", "error"
std::optional<Status> statusFromRawValue(const QString& raw); // unknown text: no case

} // namespace zenk
