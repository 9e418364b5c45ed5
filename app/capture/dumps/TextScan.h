#pragma once

#include <cstddef>
#include <string_view>

namespace zenk {

// Whether `text` holds a run of at least `run` copies of `c`. Such a run covers one of
// the places run-1, 2·run-1, …: only those are looked at until one holds `c`, so a text
// without the run costs a look every `run` bytes rather than a general search.
inline bool holdsRunOf(std::string_view text, char c, std::size_t run)
{
    if (run == 0) return true;
    const std::size_t n = text.size();
    for (std::size_t i = run - 1; i < n; i += run) {
        if (text[i] != c) continue;
        std::size_t first = i;
        std::size_t last = i;
        while (first > 0 && text[first - 1] == c) --first;
        while (last + 1 < n && text[last + 1] == c) ++last;
        if (last - first + 1 >= run) return true;
        // A later run starts past `last`: it covers one of last+run, last+2·run, …
        i = last;
    }
    return false;
}

} // namespace zenk
