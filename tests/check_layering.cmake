# Handlers see only the contract: no file under src/formats, src/effects,
# src/sampleio or src/codecs may include the driver's run state.
#   cmake -DSRC=<source dir>/src -P check_layering.cmake
file(GLOB_RECURSE handler_files
  ${SRC}/formats/* ${SRC}/effects/* ${SRC}/sampleio/* ${SRC}/codecs/*)
set(bad "")
foreach(f ${handler_files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*(run\\.h|\\.\\./)")
  if(lines)
    list(APPEND bad "${f}: ${lines}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "handlers must include only the contract (driver/wq.h), sample I/O and codecs:\n${text}")
endif()
