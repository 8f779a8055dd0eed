# The one version of the product: project(VERSION) in CMakeLists.txt. Everything that shows a
# version takes it from here: the soname, the DLL's version resource, the packages, the
# pkg-config file, `zlctl --version` and the native-messaging host (through zl_version).
set(ZLXPCOM_VERSION ${PROJECT_VERSION})
set(ZLXPCOM_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(ZLXPCOM_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(ZLXPCOM_VERSION_PATCH ${PROJECT_VERSION_PATCH})
# The soname follows the interface's major version: 2.x programs link against libzlxpcom.so.2.
set(ZLXPCOM_SOVERSION ${PROJECT_VERSION_MAJOR})

set(ZL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/zlxpcom_version.h.in ${ZL_GENERATED_DIR}/zlxpcom_version.h @ONLY)
add_library(zl_version INTERFACE)
target_include_directories(zl_version INTERFACE ${ZL_GENERATED_DIR})

# zl_version_resource(TARGET FILE_NAME DESCRIPTION): a Windows version resource for one module.
function(zl_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  set(ZL_RC_FILE_NAME "${file_name}")
  set(ZL_RC_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZL_RC_FILE_TYPE "VFT_DLL")
  else()
    set(ZL_RC_FILE_TYPE "VFT_APP")
  endif()
  set(rc ${ZL_GENERATED_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
