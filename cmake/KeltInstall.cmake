# What `cmake --install` puts where, the files that let other builds find the library, the man
# pages, the API reference and the packages (cpack: a Debian package natively, a zip of the
# Windows install). Included last by the top-level CMakeLists, when every target exists.
#
#   bin/                      ZQHVarp, kelt (and, on Windows, every DLL)
#   lib/                      libzqhKelt.so.MAJOR with its links, the companion libraries;
#                             Windows: the import libraries and a .def file per DLL
#   include/zqhKelt/          every public header, and zqc.h of the companion libraries
#   lib/cmake/zqhKelt/        find_package(zqhKelt CONFIG): zqhKelt::zqhKelt
#   lib/pkgconfig/zqhKelt.pc  pkg-config
#   lib/systemd/system/       zqhvarp.service (POSIX; never enabled by the package)
#   share/man/man1/           ZQHVarp.1, kelt.1 (POSIX, generated from their help)
#   share/doc/zqhKelt/        README, the guides, the consumer example, api/ (the reference)
include(CMakePackageConfigHelpers)

set(KELT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zqhKelt)
set(KELT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zqhKelt)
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
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ZQHVarp kelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  # The tools find the libraries of the same install wherever it was put.
  set_target_properties(ZQHVarp kelt PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zqhKelt
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/common/zqc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zqhKelt)
if(WIN32)
  # Written by the linker from each DLL's export table (kelt_limit_exports, kelt_named_shared_library).
  foreach(lib IN ITEMS libzqhKelt ${kelt_companions})
    install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${lib}.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

install(EXPORT zqhKeltTargets NAMESPACE zqhKelt:: DESTINATION ${KELT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zqhKeltConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/zqhKeltConfig.cmake INSTALL_DESTINATION ${KELT_CMAKE_DIR})
# Same major version: the major version is the SONAME's.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zqhKeltConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zqhKeltConfig.cmake
              ${CMAKE_BINARY_DIR}/package/zqhKeltConfigVersion.cmake
        DESTINATION ${KELT_CMAKE_DIR})

# The companions have the maker's names, without the "lib" that -l adds on POSIX.
set(KELT_PC_COMPANIONS "")
foreach(lib IN LISTS kelt_companions)
  if(WIN32)
    string(APPEND KELT_PC_COMPANIONS " -l${lib}")
  else()
    string(APPEND KELT_PC_COMPANIONS " -l:${lib}.so")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zqhKelt.pc.in ${CMAKE_BINARY_DIR}/package/zqhKelt.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/zqhKelt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- the equalizer as a service (POSIX) -------------------------------------------------------

if(NOT WIN32)
  # The unit names the installed program, so it is written at install time, when the prefix
  # (of a package or of `cmake --install --prefix`) is known.
  install(CODE "
    set(KELT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/zqhvarp.service.in\"
                   \"${CMAKE_BINARY_DIR}/package/zqhvarp.service\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/package/zqhvarp.service DESTINATION lib/systemd/system)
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
              -DWORK=${CMAKE_BINARY_DIR}/man/${tool}.work -DEXTRA=${KELT_MAN_EXTRA_${tool}}
              -P ${CMAKE_CURRENT_LIST_DIR}/KeltManPage.cmake
      DEPENDS ${tool} ${CMAKE_CURRENT_LIST_DIR}/KeltManPage.cmake ${KELT_MAN_EXTRA_${tool}}
      COMMENT "Man page of ${tool}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(kelt_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- documentation ----------------------------------------------------------------------------

# The API reference: `cmake --build <dir> --target kelt_api_docs`, then installed with the rest.
find_program(KELT_DOXYGEN doxygen)
if(KELT_DOXYGEN)
  file(GLOB kelt_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
  file(GLOB kelt_guides CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(api ${CMAKE_BINARY_DIR}/docs/api)
  add_custom_target(kelt_api_docs
    COMMAND ${CMAKE_COMMAND} -DHEADERS_DIR=${PROJECT_SOURCE_DIR}/include -DOUT=${api}/mainpage.md
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/KeltApiMainPage.cmake
    COMMAND ${CMAKE_COMMAND} -E env KELT_VERSION=${PROJECT_VERSION} KELT_API_OUT=${api}
            KELT_API_MAINPAGE=${api}/mainpage.md ${KELT_DOXYGEN} ${PROJECT_SOURCE_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${api}/html/index.html (warnings: ${api}/warnings.log)"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${kelt_public_headers} ${kelt_guides} ${PROJECT_SOURCE_DIR}/Doxyfile
    VERBATIM)
  install(DIRECTORY ${api}/html/ DESTINATION ${KELT_DOC_DIR}/api OPTIONAL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KELT_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KELT_DOC_DIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer DESTINATION ${KELT_DOC_DIR}/examples)

# ---- packages ---------------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME zqhkelt)
set(CPACK_PACKAGE_VENDOR "libzqhKelt")
set(CPACK_PACKAGE_CONTACT "libzqhKelt maintainers <kelt@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operation database library of the operator stations, with its tools")
set(CPACK_PACKAGE_DESCRIPTION "libzqhKelt reads the operation database that the equalizer publishes
in shared memory: stations, control areas, tags, data items, instruments, operator displays and
operator security. The package holds the shared library and its companion libraries, the
headers, the CMake and pkg-config files, the tools ZQHVarp (builds and publishes a database)
and kelt (queries it), their man pages, the documentation and a systemd unit for
'ZQHVarp serve', which is installed disabled.")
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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, pkg-config")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  foreach(script IN ITEMS postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${script} ${CMAKE_BINARY_DIR}/package/debian/${script}
                   COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/debian/${script})
  endforeach()
endif()
include(CPack)
