# Dependencies run one way: the lower subsystems (station/, search/) include nothing of the
# subsystems built on them (items/, security/, display/), neither their internal headers nor
# their public ones. SOURCE_DIR: the top of the tree.
set(lower station search)
set(upper_headers items_internal.h item_all.h items.h security_internal.h security.h
                  display_internal.h display.h)
set(faults "")
foreach(dir IN LISTS lower)
  file(GLOB files ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  foreach(f IN LISTS files)
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      foreach(h IN LISTS upper_headers)
        if(line MATCHES "[\"</]${h}[\">]")
          file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
          string(APPEND faults "  ${rel}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "lower subsystems include upper ones:\n${faults}")
endif()
