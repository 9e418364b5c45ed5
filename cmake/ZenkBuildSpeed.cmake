# What makes a fresh build of the product short; scripts/run builds on the user's own
# machine, without a compiler cache. Applied once every folder is read.
#
# Unity builds: most of a C++ file's compile time here is spent on the Qt and standard
# headers, parsed once per file. Compiling a library's files in batches parses them once
# per batch. Only the product's own folders are batched; the tests compile their files
# as they are (some compile product files directly, beside helpers of their own). A file
# that cannot share a batch (a name in an anonymous namespace that a file of the same
# library uses too) is marked SKIP_UNITY_BUILD_INCLUSION where its library is defined.
# The folders below are the ones whose batches have been built; a folder joins the list
# once its libraries build batched. ZENK_UNITY_BUILD=OFF compiles every file alone, which
# rebuilds less after editing one file.
option(ZENK_UNITY_BUILD "Compile the product libraries' files in batches (a shorter fresh build)" ON)
set(ZENK_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Files per batch of a unity build")
set(ZENK_UNITY_BUILD_FOLDERS
  platform platform/helperproto helper
  app app/core app/services app/services/optional app/runtimes app/sites app/startup app/api
  app/desktop app/ui app/shell app/shell/qml
  app/capture/dumps app/capture/insights app/capture/logs app/capture/mail
  app/insightswindow app/logswindow app/mailwindow
  app/siteswindow/browser app/siteswindow/browser/qml app/siteswindow/inspector app/siteswindow/inspector/qml
  app/siteswindow/inspector/web
  app/onboarding app/onboarding/qml app/settings app/settings/qml
  app/servicesui app/wizard app/wizard/qml app/whatsnew app/whatsnew/qml
  app/studio app/studio/runners app/studio/sitepanel
  app/integrations app/integrations/brennock app/integrations/cloud app/integrations/oauth
  app/integrations/plumet app/integrations/qml app/integrations/tunnel
  app/dictation app/scripting
  tools/zenk-cli tools/devtools-sidecar tools/mailserver)

# QML: qmlcachegen compiles every QML file ahead of time into its library and by default
# also translates bindings and functions into C++, whose compilation is a tenth of a
# fresh build. With this on it writes the byte code only, which still spares the
# application compiling QML when it starts.
option(ZENK_QML_BYTECODE_ONLY "Compile QML to byte code only, without the C++ translation of bindings" OFF)

function(_zenk_build_speed_dir dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(ZENK_QML_BYTECODE_ONLY)
      get_target_property(qml_uri ${target} QT_QML_MODULE_URI)
      if(qml_uri)
        set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
      endif()
    endif()
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    if(ZENK_UNITY_BUILD AND folder IN_LIST ZENK_UNITY_BUILD_FOLDERS)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${ZENK_UNITY_BUILD_BATCH_SIZE})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _zenk_build_speed_dir(${child})
  endforeach()
endfunction()

function(zenk_build_speed)
  _zenk_build_speed_dir(${CMAKE_SOURCE_DIR})
endfunction()
