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

# The one setting that widens every time limit of the tests: CTest's limit of each test program
# and the waits inside the tests (passed to them as KELT_TEST_TIME_SCALE). Under wine every
# process start and kernel call is slower, and the sanitizers slow everything down.
if(WIN32)
  set(_kelt_scale 10)
elseif(KELT_SANITIZE OR KELT_TSAN)
  set(_kelt_scale 4)
else()
  set(_kelt_scale 1)
endif()
set(KELT_TEST_TIME_SCALE ${_kelt_scale} CACHE STRING "Factor on every time limit of the tests")

# Gives test `name` a limit of `seconds` (of a native run on a loaded machine), scaled.
function(kelt_test_timeout name seconds)
  math(EXPR limit "${seconds} * ${KELT_TEST_TIME_SCALE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "KELT_TEST_TIME_SCALE=${KELT_TEST_TIME_SCALE}")
endfunction()

# A GoogleTest executable run by CTest; under the Windows build CTest runs it with wine
# (CMAKE_CROSSCOMPILING_EMULATOR of the tool-chain file). Its limit is KELT_TEST_LIMIT_<name>
# seconds (tests/CMakeLists.txt gives them in proportion to the work), else 60, scaled.
function(kelt_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kelt_test_support)
  add_test(NAME ${name} COMMAND ${name})
  if(DEFINED KELT_TEST_LIMIT_${name})
    kelt_test_timeout(${name} ${KELT_TEST_LIMIT_${name}})
  else()
    kelt_test_timeout(${name} 60)
  endif()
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
