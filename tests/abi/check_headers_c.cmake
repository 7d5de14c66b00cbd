# Every public header compiles on its own as C11, warning-free: the library's interface is C
# (the consumer example is a C program); C++ sees the same declarations.
#   cmake -DHEADERS_DIR=dir -DEXTRA_INCLUDE=dir -DCC=compiler -DWORK=dir -P check_headers_c.cmake
cmake_policy(VERSION 3.25)

file(GLOB headers "${HEADERS_DIR}/*.h")
file(MAKE_DIRECTORY "${WORK}")
set(failed "")
foreach(h IN LISTS headers)
  get_filename_component(name "${h}" NAME_WE)
  set(src "${WORK}/${name}_alone.c")
  file(WRITE "${src}" "#include \"${h}\"\n")
  execute_process(
    COMMAND "${CC}" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I "${HEADERS_DIR}" -I "${EXTRA_INCLUDE}" "${src}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${name}.h")
    message("${out}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "not usable from C on its own: ${failed}")
endif()
