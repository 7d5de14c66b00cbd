# Writes the man page of one of the project's programs from its own help: help2man over the
# program's --help, with a COMMANDS section holding every subcommand's --help.
# EXTRA, when given, is the tool's own include file (its EXIT STATUS, FILES and EXAMPLES).
#   cmake -DTOOL=path -DNAME=kelt -DOUT=kelt.1.gz -DVERSION=x.y.z -DSUMMARY=text
#         -DHELP2MAN=path -DWORK=dir [-DEXTRA=file.h2m] -P KeltManPage.cmake
cmake_policy(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/top")
# The help names the program as it was called: call it by its plain name. An empty top
# directory and a private object prefix keep the program away from any published database.
set(wrapper "${WORK}/${NAME}")
file(WRITE "${wrapper}" "#!/bin/bash\nexport ZQ_TOP='${WORK}/top' ZQ_IPC_PREFIX=kman$$_\nexec -a '${NAME}' '${TOOL}' \"$@\"\n")
file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

function(help out)
  execute_process(COMMAND "${wrapper}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME} ${ARGN} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff: no request may begin a line, backslashes are escaped.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help(main)
string(REGEX MATCH "\nSubcommands:\n(.*)" section "${main}")
set(commands "")
string(REPLACE ";" "," body "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" lines "${body}")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
    list(APPEND commands "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^  ")
    break()
  endif()
endforeach()

set(include "[COMMANDS]\n")
foreach(c IN LISTS commands)
  help(text ${c})
  roff(text "${text}")
  string(APPEND include ".SS ${c}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND include "[ENVIRONMENT]
.TP
.B ZQ_TOP
the product's top directory: the database, its configuration (config/zq.ini) and the logs
(log/); default /var/opt/zq.
.TP
.B ZQ_CONFIG
the configuration file; default $ZQ_TOP/config/zq.ini.
.TP
.B ZQ_IPC_PREFIX
put before the name of every shared-memory segment, semaphore and event, so that several
databases can be published on one machine; default empty.
[SEE ALSO]
.BR ZQHVarp (1),
.BR kelt (1),
and the guides in ${DOCDIR}/zqhkelt-tools/docs, the API reference in ${DOCDIR}/libzqhkelt-dev/api.
")
if(EXTRA)
  file(READ "${EXTRA}" extra)
  string(APPEND include "${extra}")
endif()
file(WRITE "${WORK}/include.h2m" "${include}")

execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr "--version-string=${VERSION}"
          "--name=${SUMMARY}" --section=1 "--include=${WORK}/include.h2m"
          "--output=${WORK}/${NAME}.1" "${wrapper}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${NAME}")
endif()
execute_process(COMMAND gzip -9nf "${WORK}/${NAME}.1" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${NAME}.1")
endif()
file(RENAME "${WORK}/${NAME}.1.gz" "${OUT}")
