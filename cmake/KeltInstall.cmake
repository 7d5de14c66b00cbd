# What `cmake --install` puts where, the files that let other builds find the library, the man
# pages, the API reference and the packages (cpack: three Debian packages natively, a zip of the
# Windows install). Included last by the top-level CMakeLists, when every target exists.
#
# Every file belongs to one of three components, one Debian package each:
#   runtime  libzqhkelt<SOVERSION>   lib/: libzqhKelt.so.MAJOR and its file, the companion
#                                    libraries (Windows: bin/, the DLLs)
#   dev      libzqhkelt-dev          include/zqhKelt/, the .so links (Windows: the import
#                                    libraries and .def files), lib/cmake/zqhKelt/,
#                                    lib/pkgconfig/zqhKelt.pc, the API reference, the consumer
#   tools    zqhkelt-tools           bin/ZQHVarp, bin/kelt, their man pages, the systemd units,
#                                    the station's accounts (sysusers.d), the guides
# Each package's documentation directory is share/doc/<package>/, with its copyright file and
# changelog.
include(CMakePackageConfigHelpers)

set(KELT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zqhKelt)
set(KELT_PKG_RUNTIME libzqhkelt${PROJECT_VERSION_MAJOR})
set(KELT_PKG_DEV libzqhkelt-dev)
set(KELT_PKG_TOOLS zqhkelt-tools)
set(KELT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KELT_PKG_TOOLS})
set(KELT_DEV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KELT_PKG_DEV})
set(KELT_MAINTAINER "libzqhKelt maintainers <maintainers@libzqhkelt.org>")
get_property(kelt_companions GLOBAL PROPERTY KELT_COMPANION_LIBRARIES)

# ---- libraries, tools, headers ----------------------------------------------------------------

# The companions name their source directory for the project's own targets; an installed
# consumer finds zqc.h beside the library's headers instead.
foreach(lib IN LISTS kelt_companions)
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    list(TRANSFORM dirs PREPEND "$<BUILD_INTERFACE:")
    list(TRANSFORM dirs APPEND ">")
    set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
  endif()
endforeach()

install(TARGETS zqhKelt ${kelt_companions} EXPORT zqhKeltTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS ZQHVarp kelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(NOT WIN32)
  # Installed anywhere, the tools find the libraries of the same install and the libraries each
  # other. Installed under /usr, in the system's library directory, neither needs nor carries a
  # search path (that would let a directory outside the system's decide what they load).
  set_target_properties(ZQHVarp kelt PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(zqhKelt ${kelt_companions} PROPERTIES INSTALL_RPATH "$ORIGIN")
  foreach(t IN ITEMS zqhKelt ${kelt_companions} ZQHVarp kelt)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(where ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${t}>)
      set(component tools)
    else()
      set(where ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${t}>)
      set(component runtime)
    endif()
    install(CODE "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${where}\")
      endif()" COMPONENT ${component})
  endforeach()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zqhKelt
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/common/zqc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zqhKelt COMPONENT dev)
if(WIN32)
  # Written by the linker from each DLL's export table (kelt_limit_exports, kelt_named_shared_library).
  foreach(lib IN ITEMS libzqhKelt ${kelt_companions})
    install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${lib}.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endforeach()
  # The version in each DLL's and program's properties, as Windows users look for it.
  foreach(t IN ITEMS zqhKelt ${kelt_companions} ZQHVarp kelt)
    get_target_property(name ${t} OUTPUT_NAME)
    if(NOT name)
      set(name ${t})
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(KELT_RC_FILE "${name}.exe")
      set(KELT_RC_TYPE "0x1L")
    else()
      get_target_property(prefix ${t} PREFIX)
      if(NOT prefix)
        set(prefix "")
      endif()
      set(KELT_RC_FILE "${prefix}${name}.dll")
      set(KELT_RC_TYPE "0x2L")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/version/${t}.rc @ONLY)
    target_sources(${t} PRIVATE ${CMAKE_BINARY_DIR}/version/${t}.rc)
  endforeach()
endif()

# ---- find_package and pkg-config --------------------------------------------------------------

install(EXPORT zqhKeltTargets NAMESPACE zqhKelt:: DESTINATION ${KELT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zqhKeltConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/zqhKeltConfig.cmake INSTALL_DESTINATION ${KELT_CMAKE_DIR})
# Same major version: the major version is the SONAME's.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zqhKeltConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zqhKeltConfig.cmake
              ${CMAKE_BINARY_DIR}/package/zqhKeltConfigVersion.cmake
        DESTINATION ${KELT_CMAKE_DIR} COMPONENT dev)

# A C program calls the library and the error record of LibZQCCommon (ZQCGetError) itself; the
# other companions only the library calls, so they are needed for a static link alone, as are
# the system libraries the library uses (libcrypto for MD5 on POSIX). The companions have the maker's names, without the "lib" that -l
# adds on POSIX.
set(KELT_PC_LIBS "")
set(KELT_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS kelt_companions)
  if(WIN32)
    set(flag "-l${lib}")
  else()
    set(flag "-l:${lib}.so")
  endif()
  if(lib STREQUAL "LibZQCCommon")
    string(APPEND KELT_PC_LIBS " ${flag}")
  else()
    string(APPEND KELT_PC_LIBS_PRIVATE " ${flag}")
  endif()
endforeach()
if(WIN32)
  string(APPEND KELT_PC_LIBS_PRIVATE " -lws2_32 -ladvapi32 -lbcrypt")
else()
  string(APPEND KELT_PC_LIBS_PRIVATE " -lcrypto -pthread -lrt")
endif()
# Elsewhere the prefix is counted back from the file's own directory, as deep as the library
# directory is, so that the install is right wherever it was put.
# Under /usr (the distribution's prefix) the paths are written as they are.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KELT_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH up "/kelt-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/kelt-prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(KELT_PC_PREFIX "\${pcfiledir}/${up}")
endif()
# Programs read the exported globals through the GOT (see the link of zqhKelt).
set(KELT_PC_CFLAGS "")
if(NOT WIN32)
  set(KELT_PC_CFLAGS " -fPIC")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zqhKelt.pc.in ${CMAKE_BINARY_DIR}/package/zqhKelt.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/zqhKelt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# ---- the equalizer as a service (POSIX) -------------------------------------------------------

if(NOT WIN32)
  # Both units share one sandbox. They name the installed program, so they are finished at
  # install time, when the prefix (of a package or of `cmake --install --prefix`) is known.
  file(READ ${PROJECT_SOURCE_DIR}/packaging/unit-hardening.conf KELT_UNIT_HARDENING)
  string(STRIP "${KELT_UNIT_HARDENING}" KELT_UNIT_HARDENING)
  set(KELT_BINDIR "@KELT_BINDIR@")
  foreach(unit IN ITEMS zqhvarp.service zqhvarp-follow@.service)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${unit}.in ${CMAKE_BINARY_DIR}/package/${unit}.in @ONLY)
    install(CODE "
      set(KELT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      configure_file(\"${CMAKE_BINARY_DIR}/package/${unit}.in\" \"${CMAKE_BINARY_DIR}/package/${unit}\" @ONLY)"
      COMPONENT tools)
    install(FILES ${CMAKE_BINARY_DIR}/package/${unit} DESTINATION lib/systemd/system COMPONENT tools)
  endforeach()
  # The station group and the equalizer's account (systemd-sysusers; the package's postinst
  # applies it).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zqhkelt.sysusers DESTINATION lib/sysusers.d
          RENAME zqhkelt.conf COMPONENT tools)
endif()

# ---- man pages (POSIX) ------------------------------------------------------------------------

# Generated from the programs' own help, so they never fall behind the programs. Not in
# sanitizer builds: running the tools there belongs to the tests.
find_program(KELT_HELP2MAN help2man)
if(NOT WIN32 AND KELT_HELP2MAN AND NOT KELT_SANITIZE AND NOT KELT_TSAN)
  set(pages "")
  set(KELT_MAN_kelt "query the operation database through libzqhKelt")
  set(KELT_MAN_ZQHVarp "build and publish the operation database for libzqhKelt")
  set(KELT_MAN_EXTRA_kelt ${CMAKE_SOURCE_DIR}/tools/kelt/kelt.h2m)
  set(KELT_MAN_EXTRA_ZQHVarp ${CMAKE_SOURCE_DIR}/tools/varp/ZQHVarp.h2m)
  foreach(tool IN ITEMS ZQHVarp kelt)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> -DNAME=${tool} -DOUT=${page}
              -DVERSION=${PROJECT_VERSION} "-DSUMMARY=${KELT_MAN_${tool}}" -DHELP2MAN=${KELT_HELP2MAN}
              -DWORK=${CMAKE_BINARY_DIR}/man/${tool}.work -DDOCDIR=${CMAKE_INSTALL_FULL_DATADIR}/doc
              -DEXTRA=${KELT_MAN_EXTRA_${tool}} -P ${CMAKE_CURRENT_LIST_DIR}/KeltManPage.cmake
      DEPENDS ${tool} ${CMAKE_CURRENT_LIST_DIR}/KeltManPage.cmake ${KELT_MAN_EXTRA_${tool}}
      COMMENT "Man page of ${tool}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(kelt_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# ---- documentation ----------------------------------------------------------------------------

# The API reference: `cmake --build <dir> --target kelt_api_docs`, then installed with the
# development files. The guides go with the tools, under docs/ as in the repository (so that
# docs/README.md, their index, keeps its name beside the README and its links hold).
find_program(KELT_DOXYGEN doxygen)
if(KELT_DOXYGEN)
  file(GLOB kelt_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
  file(GLOB kelt_guides CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(api ${CMAKE_BINARY_DIR}/docs/api)
  add_custom_target(kelt_api_docs
    COMMAND ${CMAKE_COMMAND} -DHEADERS_DIR=${PROJECT_SOURCE_DIR}/include
            -DEXTRA_HEADERS=${PROJECT_SOURCE_DIR}/common/zqc.h -DOUT=${api}/mainpage.md
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/KeltApiMainPage.cmake
    COMMAND ${CMAKE_COMMAND} -E env KELT_VERSION=${PROJECT_VERSION} KELT_API_OUT=${api}
            KELT_API_MAINPAGE=${api}/mainpage.md ${KELT_DOXYGEN} ${PROJECT_SOURCE_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${api}/html/index.html (warnings: ${api}/warnings.log)"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${kelt_public_headers} ${kelt_guides} ${PROJECT_SOURCE_DIR}/Doxyfile ${PROJECT_SOURCE_DIR}/common/zqc.h
    VERBATIM)
  install(DIRECTORY ${api}/html/ DESTINATION ${KELT_DEV_DOC_DIR}/api COMPONENT dev OPTIONAL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KELT_DOC_DIR} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KELT_DOC_DIR}/docs COMPONENT tools
        FILES_MATCHING PATTERN "*.md" PATTERN "api" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer DESTINATION ${KELT_DEV_DOC_DIR}/examples COMPONENT dev)

# Each package's copyright file and changelog (Debian's form: the changelog compressed with gzip
# -9n, so that the package is the same whenever it is made); the full licence is LICENSE.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
find_program(KELT_GZIP gzip)
set(kelt_changelog "")
if(KELT_GZIP AND NOT WIN32)
  set(kelt_changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
  add_custom_command(OUTPUT ${kelt_changelog}
    COMMAND ${KELT_GZIP} -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${kelt_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog VERBATIM)
  add_custom_target(kelt_changelog ALL DEPENDS ${kelt_changelog})
endif()
foreach(component IN ITEMS runtime dev tools)
  if(component STREQUAL "runtime")
    set(pkg ${KELT_PKG_RUNTIME})
  elseif(component STREQUAL "dev")
    set(pkg ${KELT_PKG_DEV})
  else()
    set(pkg ${KELT_PKG_TOOLS})
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${kelt_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
endforeach()

# ---- packages ---------------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME zqhkelt)
set(CPACK_PACKAGE_VENDOR "libzqhKelt")
set(CPACK_PACKAGE_CONTACT "${KELT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: each package's description begins with its own summary.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # DESTDIR staging, so that install-time code sees the package's own prefix (/usr).
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tools)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE zqhkelt)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KELT_PKG_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "operation database library of the operator stations
libzqhKelt reads the operation database that the equalizer publishes in
shared memory: stations, control areas, tags, data items, instruments,
operator displays and operator security.
.
This package holds the shared library and its companion libraries (error
record and logs, configuration, password lock, reachability).")
  # The library's shlibs name this package at least at this version: a later compatible version
  # (same SONAME) satisfies the programs built against it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KELT_PKG_DEV})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, pkg-config")
  set(CPACK_COMPONENT_DEV_DESCRIPTION "operation database library of the operator stations (development files)
libzqhKelt reads the operation database that the equalizer publishes in
shared memory.
.
This package holds the C headers, the links to build against the library,
its CMake package and pkg-config file, the API reference and an example
program.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${KELT_PKG_TOOLS})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION "operation database tools and equalizer service of the operator stations
ZQHVarp builds the operation database from a plant description and
publishes it in shared memory for the programs of the station; kelt
queries it through libzqhKelt.
.
This package holds both programs with their man pages, the guides, the
systemd units of the equalizer (installed disabled) and the station's
accounts: the group zqstation, whose programs may open the database, and
the system account zqhvarp that the equalizer runs as.")
  # The library and its companions are the runtime package's (the tools depend on it by
  # version); dpkg-shlibdeps finds them in the build tree.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

  # The symbols file, from the built libraries (a program depends on the version that
  # introduced the symbols it uses, or any later one); CPack adds the shlibs file.
  set(sym_libs "")
  foreach(t IN ITEMS zqhKelt ${kelt_companions})
    list(APPEND sym_libs "$<TARGET_FILE:${t}>" "$<TARGET_SONAME_FILE_NAME:${t}>")
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/runtime/symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPACKAGE=${KELT_PKG_RUNTIME} -DDEV_PACKAGE=${KELT_PKG_DEV}
            -DVERSION=${PROJECT_VERSION}
            -DOUT=${CMAKE_BINARY_DIR}/package/runtime/symbols "-DLIBS=${sym_libs}"
            -P ${CMAKE_CURRENT_LIST_DIR}/KeltSymbols.cmake
    DEPENDS zqhKelt ${kelt_companions} ${CMAKE_CURRENT_LIST_DIR}/KeltSymbols.cmake
    COMMENT "Symbols file of ${KELT_PKG_RUNTIME}" VERBATIM)
  add_custom_target(kelt_symbols ALL DEPENDS ${CMAKE_BINARY_DIR}/package/runtime/symbols)
  # The ldconfig trigger instead of the ldconfig calls CPack would write into the scripts.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/runtime.triggers ${CMAKE_BINARY_DIR}/package/runtime/triggers COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/runtime/triggers
      ${CMAKE_BINARY_DIR}/package/runtime/symbols)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/runtime.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${KELT_PKG_RUNTIME} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/dev.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${KELT_PKG_DEV} COMPONENT dev)
  foreach(script IN ITEMS postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/runtime.${script} ${CMAKE_BINARY_DIR}/package/runtime/${script}
                   COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/runtime/${script})
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA "")
  foreach(script IN ITEMS postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/tools.${script} ${CMAKE_BINARY_DIR}/package/tools/${script}
                   COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/tools/${script})
  endforeach()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
