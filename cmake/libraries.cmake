# libraries.cmake - the codec libraries the program loads when it first
# needs them (src/core/libraries.cpp): their headers, and their sonames.
#
# The program is not linked with them (a run on a WAV file would pay for
# mapping and relocating all of them); it loads each by the soname of the
# library found here by pkg-config, read from the file with readelf.
# Sets TEP_LOADED_LIBRARIES (the names, as in lib<name>.so), and for each
# name TEP_SONAME_<name> and TEP_LIBRARY_FILE_<name>; the interface target
# tep_codec_headers gives the headers' include paths and flags.

set(TEP_LOADED_LIBRARIES FLAC mpg123 mp3lame ogg vorbis vorbisenc vorbisfile opusfile opusenc ebur128)
set(tep_pkg_modules FLAC MPG123 LAME VORBIS OPUS EBUR128)

add_library(tep_codec_headers INTERFACE)
set(tep_found_files "")
foreach(module ${tep_pkg_modules})
  target_include_directories(tep_codec_headers SYSTEM INTERFACE ${${module}_INCLUDE_DIRS})
  target_compile_options(tep_codec_headers INTERFACE ${${module}_CFLAGS_OTHER})
  list(APPEND tep_found_files ${${module}_LINK_LIBRARIES})
endforeach()

find_program(TEP_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
set(tep_soname_definitions "")
foreach(name ${TEP_LOADED_LIBRARIES})
  set(file "")
  foreach(f ${tep_found_files})
    get_filename_component(base ${f} NAME)
    if(base STREQUAL "lib${name}.so")
      set(file ${f})
    endif()
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "lib${name}.so is not among the libraries pkg-config names: ${tep_found_files}")
  endif()
  execute_process(COMMAND ${TEP_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
  if(NOT rc EQUAL 0 OR NOT found)
    message(FATAL_ERROR "no soname in ${file}")
  endif()
  set(TEP_SONAME_${name} ${CMAKE_MATCH_1})
  set(TEP_LIBRARY_FILE_${name} ${file})
  string(TOUPPER ${name} upper)
  list(APPEND tep_soname_definitions "TEP_SONAME_${upper}=\"${CMAKE_MATCH_1}\"")
endforeach()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/core/libraries.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS ${tep_soname_definitions})
