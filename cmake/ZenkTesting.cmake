# zenk_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|e2e|gui ...] [DBUS] [TIMEOUT secs])
#
# Builds bin/tst_<name> and registers it with CTest as <name>. Every run goes through
# tests/run-test.sh, which gives the test a fresh HOME and XDG folders so no test can
# touch the real home; DBUS runs it inside its own session bus.
set(ZENK_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/run-test.sh)

function(zenk_add_test name)
  cmake_parse_arguments(T "DBUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_SOURCES)
    message(FATAL_ERROR "zenk_add_test(${name}): SOURCES is required")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(target tst_${name})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} zenk_testsupport Qt6::Test Qt6::Core)
  add_dependencies(${target} zenk_resources)
  if(COMMAND zenk_embed_client_identity)
    zenk_embed_client_identity(${target})
  endif()
  set(runner_args)
  if(T_DBUS)
    list(APPEND runner_args --dbus)
  endif()
  add_test(NAME ${name} COMMAND ${ZENK_TEST_RUNNER} ${runner_args} -- $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZENK_BUILD_DIR=${CMAKE_BINARY_DIR};ZENK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # End-to-end tests start and stop real php-fpm, nginx and dnsmasq processes of the
  # test user, and service clean-up may stop any of that user's matching processes:
  # they take turns instead of stopping each other's servers.
  if("e2e" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zenk_system_processes)
  endif()
endfunction()
