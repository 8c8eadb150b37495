# Cases for check_layering.cmake: a small tree each (core/contract.h and
# the files named, all holding the text given), and what the check must say
# of it (nothing: it passes).
#   cmake -DCHECK=<tests dir>/check_layering.cmake -DWORK=<scratch dir> -P check_layering_cases.cmake
set(failures "")
function(layering_case name file text expect)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/core/contract.h "#pragma once\n")
  foreach(f ${file})
    file(WRITE ${root}/src/${f} "${text}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${root}/src -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps a message's lines: compare with the spaces run together.
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: passed, expected: ${expect}")
  elseif(NOT err MATCHES "${expect}")
    list(APPEND failures "${name}: expected '${expect}', said: ${err}")
  endif()
  file(REMOVE_RECURSE ${root})
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

layering_case(quoted_from_src sampleio/a.cpp "#include \"core/contract.h\"\n" "")
layering_case(standard_header sampleio/a.cpp "#include <vector>\n#include <sys/stat.h>\n" "")
layering_case(angled_layer_path sampleio/a.cpp "#include <core/contract.h>\n"
              "src/sampleio/a.cpp: <core/contract.h> \\(project headers are included in quotes, from src/\\)")
layering_case(angled_bare_name effects/a.cpp "  #  include <contract.h>\n"
              "src/effects/a.cpp: <contract.h> \\(project headers are included in quotes")
layering_case(angled_upward core/a.cpp "#include <app/run.h>\n" "src/core/a.cpp: <app/run.h>")
layering_case(quoted_upward core/a.cpp "#include \"app/run.h\"\n"
              "src/core/a.cpp: app/run.h \\(core may include only: core")
layering_case(quoted_relative formats/a.cpp "#include \"../core/contract.h\"\n"
              "src/formats/a.cpp: ../core/contract.h \\(includes are written from src/\\)")
layering_case(not_a_layer extra/a.cpp "\n" "src/extra: a folder that is not a layer")
layering_case(headers_of_one_name sampleio/contract.h "\n" "")
layering_case(sources_of_one_name "core/raw.cpp;effects/x.cpp;formats/raw.cpp" "\n"
              "src/core/raw.cpp and src/formats/raw.cpp: two sources named raw.cpp")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "layering cases:\n${text}")
endif()
