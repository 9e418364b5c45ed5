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
  if(ZENK_SANITIZE MATCHES "address")
    # Every program gets the exceptions for two third-party faults the sanitizer cannot
    # suppress by itself (see the source); each applies only to that library's code. The
    # programs are known once every folder is read.
    add_library(zenk_sanitize_third_party OBJECT ${CMAKE_CURRENT_LIST_DIR}/ZenkSanitizeThirdParty.cpp)
    function(zenk_sanitize_add_third_party_exceptions dir)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
          target_sources(${target} PRIVATE $<TARGET_OBJECTS:zenk_sanitize_third_party>)
        endif()
      endforeach()
      get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
      foreach(subdir IN LISTS subdirs)
        zenk_sanitize_add_third_party_exceptions(${subdir})
      endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zenk_sanitize_add_third_party_exceptions ${CMAKE_SOURCE_DIR})
  endif()
endif()

# Objects loaded into programs built without a sanitizer runtime (the PHP extension in
# php and php-fpm, a module nginx loads in a test) cannot carry one: the runtime must be
# the first library a process loads. zenk_sanitize_off_here() for a whole folder,
# zenk_sanitize_off(target) for one target.
function(zenk_sanitize_off_here)
  if(ZENK_SANITIZE)
    set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
    set_property(DIRECTORY APPEND PROPERTY LINK_OPTIONS -fno-sanitize=all)
  endif()
endfunction()

function(zenk_sanitize_off target)
  if(ZENK_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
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
