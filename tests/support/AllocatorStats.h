#pragma once

// jemalloc's control interface and statistics, for the tests of code that runs in the
// programs that link it (zenk_allocator): looked up at run time, absent otherwise.
#include <QByteArray>

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zenk::test::allocatorstats {

using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

inline Mallctl mallctlFunction()
{
    return reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
}

// One of jemalloc's values as it stands (options, settings).
template <typename T>
std::optional<T> read(const char* name)
{
    const Mallctl mallctl = mallctlFunction();
    if (!mallctl) return std::nullopt;
    T value{};
    size_t size = sizeof value;
    if (mallctl(name, &value, &size, nullptr, 0) != 0) return std::nullopt;
    return value;
}

// One of jemalloc's statistics, fresh (they are a snapshot taken when the epoch advances).
inline std::optional<size_t> stat(const QByteArray& name)
{
    const Mallctl mallctl = mallctlFunction();
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    if (!mallctl || mallctl("epoch", &epoch, &size, &epoch, size) != 0) return std::nullopt;
    return read<size_t>(name.constData());
}

// One of the arenas' statistics summed over every arena (MALLCTL_ARENAS_ALL), fresh.
inline std::optional<size_t> allArenas(const QByteArray& name)
{
    return stat("stats.arenas.4096." + name);
}

} // namespace zenk::test::allocatorstats
