# Writes the front page of the API reference: one line per public header (the first sentence of
# its opening comment), so that every subsystem's page is reachable from it as soon as its
# header exists.
#   cmake -DHEADERS_DIR=include [-DEXTRA_HEADERS=common/zqc.h] -DOUT=mainpage.md -DVERSION=x.y.z
#         -P KeltApiMainPage.cmake
cmake_policy(VERSION 3.25)

file(GLOB headers "${HEADERS_DIR}/*.h")
list(SORT headers)
# The companions' header: the error record every program reads after a failed call.
if(EXTRA_HEADERS)
  list(APPEND headers ${EXTRA_HEADERS})
endif()
set(rows "")
foreach(h IN LISTS headers)
  get_filename_component(name "${h}" NAME)
  # The first sentence (or what comes before a colon), which may run over a few lines.
  file(STRINGS "${h}" lines LIMIT_COUNT 3)
  set(first "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^// *" "" line "${line}")
    string(APPEND first "${line} ")
  endforeach()
  string(REGEX REPLACE "^libzqhKelt: *" "" first "${first}")
  string(REGEX REPLACE "[.:] .*" "." first "${first}")
  string(SUBSTRING "${first}" 0 1 head)
  string(SUBSTRING "${first}" 1 -1 tail)
  string(TOUPPER "${head}" head)
  set(first "${head}${tail}")
  string(APPEND rows "| @ref ${name} \"${name}\" | ${first} |\n")
endforeach()

file(WRITE "${OUT}" "# libzqhKelt ${VERSION} {#mainpage}

The library that every program of an operator station loads to read the operation database
published by the equalizer (ZQHVarp). Its interface is C; each subsystem has one header, and
each header's page lists its records, constants, globals and functions with their failure codes.

## Use it from your program

    find_package(zqhKelt CONFIG REQUIRED)
    target_link_libraries(myprogram PRIVATE zqhKelt::zqhKelt)

or `cc myprogram.c $(pkg-config --cflags --libs zqhKelt)`, with `#include <zqhKelt/station.h>`.
A complete example is installed with the documentation (examples/consumer).

## Subsystems

| Header | What it declares |
|---|---|
${rows}
## Guides

- @ref md_install \"Installing, packaging and using the library\"
- @ref md_README \"All documents\"
- @ref md_operations \"Running the library with an equalizer\"
- @ref md_platform_contract \"The platform contract\"
- @ref md_source_format \"The plant source format\"
")
