# packaging.cmake - the version the program reports, the documents installed
# beside it, and the packages cpack builds from the install rules.
#
#   cmake --build build && (cd build && cpack)
# makes build/tep-<version>-Linux.tar.gz and build/tep_<version>_<arch>.deb.

# `tep --version` prints the project's version; only the file that prints it
# is compiled with it, so a new version rebuilds one file.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/app/info.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TEP_VERSION="${PROJECT_VERSION}")

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the tep developers <tep@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The library versions the program needs, as dpkg-shlibdeps (dpkg-dev)
# finds them; without that tool, the libraries by name.
find_program(TEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TEP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
