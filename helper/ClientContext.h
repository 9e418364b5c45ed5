#pragma once

#include <sys/types.h>

namespace zenk::helper {

// Who sent a request: the peer credentials of its connection (SO_PEERCRED).
struct ClientContext {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

} // namespace zenk::helper
