#pragma once

#include "wizard/ProjectScaffolder.h"

#include <QString>

namespace zenk {

// The first prompt the coding agent receives for a project created from a description:
// what the installer already set up (starter kit, authentication, database), then the
// user's own text unchanged.
QString starterKitKickoffPrompt(const QString& userPrompt, const ProjectScaffolder::Options& options);
QString starterKitDescription(const ProjectScaffolder::Options& options);
QString scaffoldStatusSentence(const ProjectScaffolder::Options& options);
QString databaseSentence(const ProjectScaffolder::Options& options);

} // namespace zenk
