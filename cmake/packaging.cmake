# packaging.cmake - the version the program reports, the documents installed
# beside it, and the packages cpack builds from the install rules.
#
#   cmake --build build && (cd build && cpack)
# makes build/tep-<version>-Linux.tar.gz and build/tep_<version>_<arch>.deb.

# `tep --version` prints the project's version; only the file that prints it
# is compiled with it, so a new version rebuilds one file.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/app/info.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TEP_VERSION="${PROJECT_VERSION}")

install(FILES README.md LICENSE doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME tep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tep developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line sound-file converter")
set(CPACK_PACKAGE_DESCRIPTION
  "tep reads one sound file, passes its samples through one effect and writes at most one output file, converting between about twenty file formats.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Debian's conventions: the program stripped whatever the build type
# (CPACK_STRIP_FILES above), the manual page compressed (see CMakeLists.txt),
# the library dependencies declared, a maintainer and a homepage of the
# project's own.  A distributor sets the last two to theirs.
set(TEP_PACKAGE_MAINTAINER "the tep developers <maintainers@tep.example>" CACHE STRING
  "Maintainer field of the .deb")
set(TEP_PACKAGE_HOMEPAGE "https://tep.example/" CACHE STRING "Homepage field of the .deb")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TEP_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The library versions the program needs.  dpkg-shlibdeps (dpkg-dev) finds
# those it is linked with (the C library); the codec libraries, which it
# loads when first used (cmake/libraries.cmake), are declared here: each by
# the package that holds the soname found at configure time, with the
# minimal version that package's shlibs file gives (dpkg-query), else by
# the names of Debian 12's packages.
set(tep_codec_packages
  FLAC "libflac12 | libflac8" mpg123 libmpg123-0 mp3lame libmp3lame0 ogg libogg0
  vorbis libvorbis0a vorbisenc libvorbisenc2 vorbisfile libvorbisfile3
  opusfile libopusfile0 opusenc libopusenc0 ebur128 libebur128-1)
find_program(TEP_DPKG_QUERY dpkg-query)
set(tep_codec_depends "")
foreach(name ${TEP_LOADED_LIBRARIES})
  list(FIND tep_codec_packages ${name} at)
  math(EXPR at "${at} + 1")
  list(GET tep_codec_packages ${at} dep)
  if(TEP_DPKG_QUERY)
    get_filename_component(dir ${TEP_LIBRARY_FILE_${name}} DIRECTORY)
    execute_process(COMMAND ${TEP_DPKG_QUERY} -S ${dir}/${TEP_SONAME_${name}}
      OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    string(REGEX MATCH "^[^:, ]+" package "${owner}")
    if(rc EQUAL 0 AND package)
      set(dep ${package})
      execute_process(COMMAND ${TEP_DPKG_QUERY} --control-show ${package} shlibs
        OUTPUT_VARIABLE shlibs ERROR_QUIET)
      # "libFLAC 12 libflac12 (>= 1.4.2+ds)" for libFLAC.so.12
      string(REGEX MATCH "^(.*)\\.so\\.(.*)$" parts ${TEP_SONAME_${name}})
      string(REGEX MATCH "(^|\n)${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)" line "${shlibs}")
      if(line)
        set(dep "${CMAKE_MATCH_2}")
      endif()
    endif()
  endif()
  list(APPEND tep_codec_depends "${dep}")
endforeach()
string(JOIN ", " tep_codec_depends ${tep_codec_depends})
find_program(TEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TEP_DPKG_SHLIBDEPS)
  # cpack adds what dpkg-shlibdeps finds to these.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tep_codec_depends}")
else()
  message(WARNING "dpkg-shlibdeps (dpkg-dev) not found: the .deb names the C library without a version")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, ${tep_codec_depends}, libgcc-s1, libstdc++6")
endif()

include(CPack)
