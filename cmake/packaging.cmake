# The Debian packages and the .tar.gz, included by the top-level
# CMakeLists.txt in a top-level build of the shared libraries, after the
# install rules, whose "runtime" and "development" components become the two
# .debs.

# Debian names a library's packages after its SONAME: libzorvamcl.so.4 is in
# libzorvamcl4 and its development files in libzorvamcl-dev.
set(ZORVAMCL_DEB_RUNTIME libzorvamcl${PROJECT_VERSION_MAJOR})
set(ZORVAMCL_DEB_DEV libzorvamcl-dev)

# Each package's own documents, as Debian wants them in
# share/doc/<package>: the copyright notice and the packaging changelog,
# compressed with gzip -n (no name, no time stamp) so that it is the same
# file in every build. They belong to the packages only: a plain
# `cmake --install` leaves them out (EXCLUDE_FROM_ALL), CPack installs them
# with their component.
set(ZORVAMCL_DEB_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ZORVAMCL_DEB_CHANGELOG})
# The changelog's latest entry gives the Debian revision, and must be for
# this version.
file(STRINGS ${ZORVAMCL_DEB_CHANGELOG} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^zorvamcl \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "${ZORVAMCL_DEB_CHANGELOG}: the first line is not a \
changelog entry's: ${changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${ZORVAMCL_DEB_CHANGELOG}: the latest entry is for \
${CMAKE_MATCH_1}, not for this version, ${PROJECT_VERSION}; add an entry")
endif()
set(ZORVAMCL_DEB_REVISION ${CMAKE_MATCH_2})
find_program(ZORVAMCL_GZIP gzip)
if(ZORVAMCL_GZIP)
  execute_process(COMMAND ${ZORVAMCL_GZIP} -n -9 -c
                  INPUT_FILE ${ZORVAMCL_DEB_CHANGELOG}
                  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
                  RESULT_VARIABLE gzip_rc)
endif()
if(NOT ZORVAMCL_GZIP OR NOT gzip_rc EQUAL 0)
  message(FATAL_ERROR "cannot compress ${ZORVAMCL_DEB_CHANGELOG}: gzip \
(Debian's gzip package) is needed")
endif()
foreach(component runtime development)
  if(component STREQUAL "runtime")
    set(package ${ZORVAMCL_DEB_RUNTIME})
  else()
    set(package ${ZORVAMCL_DEB_DEV})
  endif()
  install(FILES cmake/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# --- CPack ---------------------------------------------------------------------
# `cmake --workflow --preset package` (or cpack in the build directory)
# writes them to packages/ in the build directory:
#   libzorvamcl4_<version>-<revision>_<arch>.deb     the run-time libraries
#   libzorvamcl-dev_<version>-<revision>_<arch>.deb  what building needs
#   zorvamcl-<version>-Linux.tar.gz                  everything, one tree
set(ZORVAMCL_DEB_MAINTAINER "libzorvamcl developers <zorvamcl@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME zorvamcl)
set(CPACK_PACKAGE_VENDOR "the libzorvamcl developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
# Packaged libraries carry no debugging information.
set(CPACK_STRIP_FILES ON)
# The .tar.gz is one archive of the whole tree (include/, lib/ under one
# folder), with the components together; the .debs are one per component and
# install under /usr.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZORVAMCL_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE zorvamcl)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVAMCL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZORVAMCL_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "C++ counted strings, collections, \
files and binary archives
libzorvamcl is a small C++17 class library: counted strings, growable
arrays and hash maps, files and memory files, binary archives of objects,
times and time spans, exceptions, and a version report.
.
This package holds the shared libraries programs need to run: libzorvamcl
and its platform layer, libzorvamcl_platform.")
# The shlibs file tells dpkg-shlibdeps that programs linked with the
# libraries need this package, this version or later. (Only the run-time
# package holds shared libraries, so only it gets one.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Installing or removing the libraries refreshes the dynamic linker's cache
# through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries' own dependencies (libc6, libstdc++6, ...) come from
# dpkg-shlibdeps (Debian's dpkg-dev package) where it is installed, otherwise
# from a fixed list without versions.
find_program(ZORVAMCL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZORVAMCL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZORVAMCL_DEB_DEV})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C++ counted strings, \
collections, files and binary archives (development)
libzorvamcl is a small C++17 class library: counted strings, growable
arrays and hash maps, files and memory files, binary archives of objects,
times and time spans, exceptions, and a version report.
.
This package holds what building programs with the library needs: the
headers, the links to the shared libraries, the CMake package (zorvamcl,
with the targets zorvamcl::zorvamcl and zorvamcl::platform) and the
pkg-config file (zorvamcl), and zorvamcl-dump, which lists what an
archive file holds.")
# The development package needs the run-time package of the same build:
# "libzorvamcl4 (= <version>-<revision>)"; zorvamcl-dump, the one program in
# it, needs the C and C++ run-time libraries besides.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
include(CPack)
