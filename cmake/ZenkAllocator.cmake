# The programs that host the internal API (the application, its benchmarks) take every
# captured payload apart and keep it on threads other than the ones that read it off the
# wire. glibc's allocator makes a thread that frees another thread's blocks wait on that
# thread's arena lock, and its realloc copies the JSON parser's growing buffers; jemalloc
# does neither, and its thread caches keep the intake's allocation storm off shared locks.
# Sanitizer and fuzz builds keep their own allocator (they must see every allocation).
add_library(zenk_allocator INTERFACE)
if(NOT ZENK_SANITIZE AND NOT ZENK_FUZZ)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(JEMALLOC QUIET IMPORTED_TARGET jemalloc)
  endif()
  if(JEMALLOC_FOUND)
    message(STATUS "Allocator of the API's host programs: jemalloc ${JEMALLOC_VERSION}")
    # Linked as the executable's own dependency, so its malloc comes before libc's; its
    # settings (returning freed memory) go into each such program.
    target_link_libraries(zenk_allocator INTERFACE PkgConfig::JEMALLOC)
    target_sources(zenk_allocator INTERFACE ${CMAKE_CURRENT_LIST_DIR}/AllocatorSettings.cpp)
  else()
    message(STATUS "Allocator of the API's host programs: glibc (jemalloc not found; scripts/setup installs it)")
  endif()
endif()
