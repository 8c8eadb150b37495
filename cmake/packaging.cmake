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
# The library versions the program needs (the C library and the codec
# libraries), as dpkg-shlibdeps (dpkg-dev) finds them; without that tool,
# the libraries by name, libFLAC by the sonames of Debian 12 and 11.
find_program(TEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TEP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps (dpkg-dev) not found: the .deb names its libraries without versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libflac12 | libflac8, libmpg123-0, libmp3lame0, libvorbisfile3, libvorbisenc2, libopusfile0, libopusenc0, libebur128-1, libgcc-s1, libstdc++6")
endif()

include(CPack)
