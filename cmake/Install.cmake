# Install rules, the consumers' files (pkg-config and the CMake package) and the packages.
#
# Components:
#   runtime    the library (Linux: libzlxpcom.so.2 and its versioned file; Windows: ZLXPCOM.dll),
#              the example settings file
#   dev        the header, the development symlink libzlxpcom.so / import library, zlxpcom.pc,
#              the CMake package
#   tools      zlctl; on Windows also wifikeys.exe and fpsolo.exe beside the DLL, where the library
#              looks for them (the folder recorded as ZLInstallDir)
#   host       the native-messaging host (Linux: libexec; Windows: bin) and its manifests
#   extension  the browser extension's folder
# Nothing from tests/ or the doubles is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zlxpcom)
if(WIN32)
  # Everything a program needs at run time sits in one folder on Windows.
  set(ZL_HOST_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(ZL_HOST_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zlxpcom)
endif()

set_target_properties(zlxpcom PROPERTIES VERSION ${ZLXPCOM_VERSION} SOVERSION ${ZLXPCOM_SOVERSION})
zl_version_resource(zlxpcom ZLXPCOM.dll "ZLXPCOM library")
zl_version_resource(zlctl zlctl.exe "ZLXPCOM command line")
if(TARGET fpsolo)
  zl_version_resource(fpsolo fpsolo.exe "ZLXPCOM fingerprint tool")
endif()
if(TARGET wifikeys)
  zl_version_resource(wifikeys wifikeys.exe "ZLXPCOM Wi-Fi key tool")
endif()

install(TARGETS zlxpcom EXPORT zlxpcomTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zlxpcom.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(TARGETS zlctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(WIN32)
  install(TARGETS wifikeys fpsolo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
else()
  # zlctl finds the library beside itself or through the loader's search; installed, the
  # library is in libdir.
  target_compile_definitions(zlctl PRIVATE
               ZL_INSTALLED_LIBRARY_RELPATH="../${CMAKE_INSTALL_LIBDIR}/libzlxpcom.so.${ZLXPCOM_SOVERSION}")
endif()

# The Linux settings file (the registry's role) is the user's own; the package ships an example.
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/templates/settings.ini.example
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME settings.ini COMPONENT runtime)
endif()

# The native-messaging host and the extension, when they are part of the tree.
if(TARGET zlhost)
  install(TARGETS zlhost RUNTIME DESTINATION ${ZL_HOST_INSTALL_DIR} COMPONENT host)
  # Manifests name the host by absolute path; a host that lists its manifest templates in
  # ZL_HOST_MANIFEST_TEMPLATES gets them configured at install time with ZL_HOST_PATH.
  get_property(_zl_manifests GLOBAL PROPERTY ZL_HOST_MANIFEST_TEMPLATES)
  foreach(tpl IN LISTS _zl_manifests)
    get_filename_component(name ${tpl} NAME_WE)
    install(CODE "
      set(ZL_HOST_PATH \"\${CMAKE_INSTALL_PREFIX}/${ZL_HOST_INSTALL_DIR}/zlhost${CMAKE_EXECUTABLE_SUFFIX}\")
      set(ZLXPCOM_VERSION \"${ZLXPCOM_VERSION}\")
      configure_file(\"${tpl}\" \"${CMAKE_BINARY_DIR}/manifests/${name}.json\" @ONLY)"
            COMPONENT host)
    install(FILES ${CMAKE_BINARY_DIR}/manifests/${name}.json DESTINATION ${CMAKE_INSTALL_DATADIR}/zlxpcom/manifests
            COMPONENT host)
  endforeach()
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/addon/extension)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/addon/extension/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zlxpcom/extension
          COMPONENT extension PATTERN node_modules EXCLUDE PATTERN "*.test.*" EXCLUDE)
endif()

# ---- consumers: pkg-config and the CMake package, both relocatable ---------------------------
file(RELATIVE_PATH ZL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZL_PC_TO_PREFIX "${ZL_PC_TO_PREFIX}")
if(WIN32)
  set(ZL_PC_LIB ZLXPCOM)
else()
  set(ZL_PC_LIB zlxpcom)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/zlxpcom.pc.in ${ZL_GENERATED_DIR}/zlxpcom.pc @ONLY)
install(FILES ${ZL_GENERATED_DIR}/zlxpcom.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(EXPORT zlxpcomTargets NAMESPACE zlxpcom:: DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/templates/zlxpcomConfig.cmake.in
                              ${ZL_GENERATED_DIR}/zlxpcomConfig.cmake INSTALL_DESTINATION ${ZL_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${ZL_GENERATED_DIR}/zlxpcomConfigVersion.cmake VERSION ${ZLXPCOM_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${ZL_GENERATED_DIR}/zlxpcomConfig.cmake ${ZL_GENERATED_DIR}/zlxpcomConfigVersion.cmake
        DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT dev)

# ---- packages ----------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME zlxpcom)
set(CPACK_PACKAGE_VENDOR "Zephlock")
set(CPACK_PACKAGE_VERSION ${ZLXPCOM_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native companion library of the password manager's browser add-on")
set(CPACK_PACKAGE_CONTACT "Zephlock packaging <packaging@zephlock.com>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime dev tools host extension)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vault cryptography, data sealed to the user, the sign-on bus between the\nadd-on and the desktop programs, fingerprint and smart card unlock, and\nthe Wi-Fi profile exchange, with the zlctl command line tool, the header,\na pkg-config file and a CMake package.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # Loaded at run time, each for one feature: the fingerprint daemon and the login keyring
  # (both reached through libsystemd), PKCS #11 tokens, the idle time, and xdg-open.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "fprintd, gnome-keyring, opensc | softhsm2, libsystemd0, libx11-6, libxss1, xdg-utils")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The loader's cache is refreshed by libc's trigger, as Debian asks of packages with libraries.
  file(WRITE ${CMAKE_BINARY_DIR}/deb-control/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-control/triggers)
  # A native package's changelog and copyright file, which Debian requires of every package.
  set(ZL_DEB_DOC ${CMAKE_BINARY_DIR}/deb-doc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/copyright.in ${ZL_DEB_DOC}/copyright @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/changelog.in ${ZL_DEB_DOC}/changelog @ONLY)
  execute_process(COMMAND gzip -9n -c ${ZL_DEB_DOC}/changelog OUTPUT_FILE ${ZL_DEB_DOC}/changelog.gz)
  install(FILES ${ZL_DEB_DOC}/copyright ${ZL_DEB_DOC}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT runtime)
endif()
include(CPack)
