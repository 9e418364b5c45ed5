// Loaded into a service (nginx's load_module), this appends the real, effective and
// saved uid the service runs with to "uid-record" in its working folder: the tests
// read whom the helper ran the service as.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void recordIds(void)
{
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0)
        return;
    char line[64];
    const int length = snprintf(line, sizeof line, "%u %u %u\n", (unsigned)real, (unsigned)effective, (unsigned)saved);
    const int fd = open("uid-record", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) < 0) {
    }
    close(fd);
}
