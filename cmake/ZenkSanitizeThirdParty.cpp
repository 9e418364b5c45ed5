// Linked into every program of an AddressSanitizer build (cmake/ZenkSanitize.cmake): two
// faults of third-party libraries that the sanitizer's own suppression files cannot
// single out, each kept to that library's code so that ours stays fully checked.

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Qt's web engine frees one of its own objects, when a page closes, through a pointer to
// a smaller type than the one it allocated; its sized delete then hands the allocator a
// wrong size, which AddressSanitizer reports as new-delete-type-mismatch. The report has
// no suppression type, and its flag would turn the check off for our code too. So a
// sized delete whose caller lies in the web engine's own code becomes an unsized one (the
// block is still checked for everything else); every other caller keeps the sized check.
// The engine must be loaded with the program (a library it links), which holds for every
// program of ours that uses it; one loaded later is not recognised, and its report stays.

using SizedDelete = void (*)(void*, std::size_t) noexcept;

struct WebEngineCode {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    SizedDelete sizedDelete = nullptr; // the sanitizer's own
};

int findWebEngineCode(dl_phdr_info* info, std::size_t, void* data)
{
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libQt6WebEngineCore.so"))
        return 0;
    auto* code = static_cast<WebEngineCode*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
            continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = begin + segment.p_memsz;
        if (!code->begin || begin < code->begin)
            code->begin = begin;
        if (end > code->end)
            code->end = end;
    }
    return 1;
}

const WebEngineCode& webEngineCode()
{
    static const WebEngineCode code = [] {
        WebEngineCode found;
        dl_iterate_phdr(findWebEngineCode, &found);
        found.sizedDelete = reinterpret_cast<SizedDelete>(dlsym(RTLD_NEXT, "_ZdlPvm"));
        return found;
    }();
    return code;
}

// Mesa's DRI drivers (dri/*_dri.so, loaded by libGLX_mesa under Xvfb) keep a few small
// blocks per screen that they never free, and libGLX_mesa unloads the driver when the
// display closes, before the leak check runs: the blocks' frames are then in no module,
// and no suppression can name them. A driver is therefore kept loaded to the end, where
// the leak suppressions name it; every other library is unloaded as asked.
bool isMesaDriver(void* handle)
{
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return false;
    const char* name = std::strrchr(map->l_name, '/');
    const std::size_t length = name ? std::strlen(name) : 0;
    return name && std::strstr(map->l_name, "/dri/") && length > 8
        && std::strcmp(name + length - 7, "_dri.so") == 0;
}

} // namespace

// Only the sized form is replaced: the unsized one stays the sanitizer's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"
void operator delete(void* pointer, std::size_t size) noexcept
{
    const WebEngineCode& code = webEngineCode();
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (!code.sizedDelete || (caller >= code.begin && caller < code.end)) {
        ::operator delete(pointer);
        return;
    }
    code.sizedDelete(pointer, size);
}
#pragma GCC diagnostic pop

extern "C" int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    if (isMesaDriver(handle))
        return 0;
    return next ? next(handle) : -1;
}
