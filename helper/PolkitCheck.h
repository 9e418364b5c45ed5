#pragma once

#include "ClientContext.h"

#include <functional>

namespace zenk::helper {

// The polkit action that guards the helper's privileged requests ("authorizedCommand",
// "uninstall", "set-port"): "dev.zenk.ZenkHelper.secure-action".
inline constexpr const char* secureActionId = "dev.zenk.ZenkHelper.secure-action";

// Whether polkit may ask the caller's user to authenticate (through the authentication
// agent of their session) before it answers.
enum class PolkitInteraction { allowed, none };

// Answers whether the action is granted to the calling process. The daemon uses
// polkitAuthorizes; unit tests pass their own answer.
using AuthorizationCheck = std::function<bool(const ClientContext& client, PolkitInteraction interaction)>;

// Runs /usr/bin/pkcheck for the client's process (pid, start time and uid, so a pid
// reused meanwhile is not the subject) and logs its outcome. True only for exit status 0;
// a check that does not end within two minutes is a refusal.
bool polkitAuthorizes(const ClientContext& client, PolkitInteraction interaction);

} // namespace zenk::helper
