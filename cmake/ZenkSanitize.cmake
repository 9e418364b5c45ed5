# ZENK_SANITIZE=address,undefined builds the whole tree with those sanitizers (any list
# the compiler's -fsanitize= takes). Undefined behaviour stops the program instead of
# printing a line and going on, so a test that meets it fails.
set(ZENK_SANITIZE "" CACHE STRING "Sanitizers for the whole tree, as -fsanitize= takes them (empty: none)")

if(ZENK_SANITIZE)
  message(STATUS "Sanitizers: ${ZENK_SANITIZE}")
  add_compile_options(-fsanitize=${ZENK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZENK_SANITIZE})
  if(ZENK_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Objects loaded into programs built without a sanitizer runtime (the PHP extension in
# php and php-fpm) cannot carry one: the runtime must be the first library a process loads.
function(zenk_sanitize_off_here)
  if(ZENK_SANITIZE)
    set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
    set_property(DIRECTORY APPEND PROPERTY LINK_OPTIONS -fno-sanitize=all)
  endif()
endfunction()

# ZENK_FUZZ=ON (clang only, scripts/fuzz) makes the fuzz targets libFuzzer programs: the
# whole tree is built with coverage for libFuzzer plus AddressSanitizer and UBSan, so the
# parsers the targets reach are instrumented, not only the targets' own files.
option(ZENK_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(ZENK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZENK_FUZZ needs clang (libFuzzer); configure with CXX=clang++-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang 16 announces __cpp_concepts as 201907, and libstdc++ 12 hides <expected>
  # unless it sees 202002; the concepts clang 16 implements are enough for <expected>.
  # Only this build uses clang, so the ordinary g++ builds never see this.
  # (Both as options, in this order: definitions would land before the -U.)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L>")
endif()
