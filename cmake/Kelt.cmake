# Helpers shared by the project's CMake files.

# A shared library whose file name is exactly `name` (the stand-ins keep the maker's names:
# LibZQCCommon, libzqhcommon, ...), with no extra "lib" prefix on either platform. These are
# the companion libraries: each carries the project's version and SONAME, is installed and
# packaged with libzqhKelt, and on Windows gets a .def file of its export table.
function(kelt_named_shared_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME ${name}
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32)
    target_link_options(${name} PRIVATE "-Wl,--output-def,${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.def")
  else()
    set(map ${PROJECT_SOURCE_DIR}/cmake/companion-exports.map)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${map}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KELT_COMPANION_LIBRARIES ${name})
endfunction()

# A GoogleTest executable run by CTest; under the Windows build CTest runs it with wine
# (CMAKE_CROSSCOMPILING_EMULATOR of the tool-chain file).
function(kelt_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kelt_test_support)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# Header-only libraries from Debian (nlohmann-json, CLI11) for both builds. The cross build
# must not see the host's /usr/include, so their headers are copied into a directory of their
# own and offered through one interface target.
set(KELT_THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party/include)
foreach(hdr nlohmann CLI)
  if(EXISTS /usr/include/${hdr} AND NOT EXISTS ${KELT_THIRD_PARTY_DIR}/${hdr})
    file(COPY /usr/include/${hdr} DESTINATION ${KELT_THIRD_PARTY_DIR})
  endif()
endforeach()
add_library(kelt_third_party INTERFACE)
target_include_directories(kelt_third_party SYSTEM INTERFACE ${KELT_THIRD_PARTY_DIR})
