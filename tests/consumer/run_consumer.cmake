# Builds and runs the consumer programs against an installed copy of the
# library, by every documented route, with no LD_LIBRARY_PATH: the programs
# and the libraries must find each other through their run paths alone.
#
# MODE=install: `cmake --install` of the build into one directory, which is
#   then moved elsewhere before the consumers are built (the tree is
#   relocatable).
# MODE=static: the same with a static build of the library
#   (BUILD_SHARED_LIBS=OFF, library only) that the test configures and builds
#   itself from LIBRARY_DIR: the tree holds the two static archives and no
#   shared library, and the programs need no libzorvamcl at run time.
# MODE=package: CPack's packages. The two .debs are checked (names, versions,
#   dependency, contents, shlibs, lintian), unpacked with dpkg-deb -x into a
#   temporary root and consumed there; the .tar.gz is unpacked and consumed
#   too.
#
# Each copy is consumed twice: through the CMake package (find_package) and
# through pkg-config with the link flags the README shows, including
# -Wl,-rpath,<libdir>. Two programs each time: one using the whole library,
# one calling main-library functions only, linked with --as-needed so that
# (with shared libraries) libzorvamcl_platform is not among its own needed
# libraries.
# The consumers are compiled with the build's own flags, so a sanitizer build
# tests sanitized consumers.
#
# Inputs: MODE, BUILD_DIR, SOURCE_DIR (this directory), WORK_DIR, CXX,
# CXX_FLAGS, GENERATOR, VERSION (the project version), SHARED (ON when the
# build's libraries are shared); CPACK for MODE=package, LIBRARY_DIR (the
# library's source tree) for MODE=static.
cmake_minimum_required(VERSION 3.25)

# The libraries' SONAME number is the version's first number.
string(REGEX MATCH "^[0-9]+" SOVERSION "${VERSION}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# Whatever the caller has set, the programs run without it.
unset(ENV{LD_LIBRARY_PATH})

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# A tool the test needs, with the Debian package that has it.
function(need_tool var program package)
  find_program(${var} ${program})
  if(NOT ${var})
    fail("${program} not found: install Debian's ${package} package")
  endif()
endfunction()

# Runs a command; stops the test when it fails. OUTPUT_VARIABLE <var>
# returns its standard output.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT_VARIABLE" "")
  if(arg_OUTPUT_VARIABLE)
    execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${arg_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  else()
    execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    list(JOIN arg_UNPARSED_ARGUMENTS " " command)
    fail("failed (${rc}): ${command}")
  endif()
endfunction()

need_tool(READELF readelf binutils)
need_tool(PKG_CONFIG pkg-config pkg-config)

# The dynamic section of an ELF file.
function(dynamic_section file var)
  run(${READELF} -d ${file} OUTPUT_VARIABLE out)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# Runs a consumer program and checks the start of what it prints.
function(run_program exe expected)
  run(${exe} OUTPUT_VARIABLE out)
  if(NOT out MATCHES "^${expected}")
    fail("${exe} printed \"${out}\", not \"${expected}...\"")
  endif()
endfunction()

# With shared libraries, the program calling main-library functions only
# needs libzorvamcl.so.N but not the platform library: the case where only
# libzorvamcl.so.N's own run path can find it. With static ones, no program
# needs any libzorvamcl library at run time.
function(check_needs exe)
  dynamic_section(${exe} dyn)
  if(NOT SHARED)
    if(dyn MATCHES "NEEDED[^\n]*\\[libzorvamcl")
      fail("${exe} is linked with static libraries but needs a shared "
           "libzorvamcl library:\n${dyn}")
    endif()
    return()
  endif()
  get_filename_component(name ${exe} NAME)
  if(NOT name STREQUAL "app_mcl_only")
    return()
  endif()
  if(NOT dyn MATCHES "NEEDED[^\n]*\\[libzorvamcl\\.so\\.${SOVERSION}\\]")
    fail("${exe} does not need libzorvamcl.so.${SOVERSION}:\n${dyn}")
  endif()
  if(dyn MATCHES "NEEDED[^\n]*\\[libzorvamcl_platform\\.so\\.${SOVERSION}\\]")
    fail("${exe} needs libzorvamcl_platform.so.${SOVERSION} itself, so it "
         "cannot show that libzorvamcl.so.${SOVERSION} finds it:\n${dyn}")
  endif()
endfunction()

set(app_expected "libzorvamcl ")
set(mcl_only_expected "mcl only 1971$")

# Checks an installed tree at <prefix> and builds and runs the consumers
# against it; <tag> names the work directories.
function(consume prefix tag)
  message(STATUS "${tag}: consumers against ${prefix}")

  # The headers lie under the library's own folder; the private one is not
  # installed.
  foreach(header mcl/zorvamcl.h mcl/mcl_cstring.h mcl/time.h platform/pfm.h
                 platform/fxstr.h)
    if(NOT EXISTS ${prefix}/include/zorvamcl/${header})
      fail("${tag}: ${prefix}/include/zorvamcl/${header} is missing")
    endif()
  endforeach()
  foreach(dir mcl platform)
    if(EXISTS ${prefix}/include/${dir})
      fail("${tag}: headers installed outside include/zorvamcl: "
           "${prefix}/include/${dir}")
    endif()
  endforeach()
  file(GLOB_RECURSE private ${prefix}/*mcl_internal.h)
  if(private)
    fail("${tag}: a private header is installed: ${private}")
  endif()

  # pkg-config: the flags the README shows, the run path from its libdir.
  file(GLOB_RECURSE pc ${prefix}/*/pkgconfig/zorvamcl.pc)
  list(LENGTH pc n)
  if(NOT n EQUAL 1)
    fail("${tag}: expected one zorvamcl.pc under ${prefix}, found: ${pc}")
  endif()
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(${PKG_CONFIG} --cflags --libs zorvamcl OUTPUT_VARIABLE pc_flags)
  run(${PKG_CONFIG} --variable=libdir zorvamcl OUTPUT_VARIABLE libdir)
  file(REAL_PATH ${libdir} libdir_real)
  file(REAL_PATH ${prefix} prefix_real)
  string(FIND "${libdir_real}/" "${prefix_real}/" at)
  if(NOT at EQUAL 0)
    fail("${tag}: pkg-config's libdir ${libdir} lies outside ${prefix}")
  endif()

  file(GLOB shared_libs ${libdir}/libzorvamcl*.so*)
  if(SHARED)
    # The library finds its platform library beside itself.
    dynamic_section(${libdir}/libzorvamcl.so.${SOVERSION} dyn)
    if(NOT dyn MATCHES "RUNPATH[^\n]*\\[\\$ORIGIN\\]")
      fail("${tag}: ${libdir}/libzorvamcl.so.${SOVERSION} lacks the run path "
           "$ORIGIN:\n"
           "${dyn}")
    endif()
  else()
    # The two static archives, and no shared library the linker could
    # prefer to them.
    foreach(lib libzorvamcl.a libzorvamcl_platform.a)
      if(NOT EXISTS ${libdir}/${lib})
        fail("${tag}: ${libdir}/${lib} is missing")
      endif()
    endforeach()
    if(shared_libs)
      fail("${tag}: a static install holds shared libraries: ${shared_libs}")
    endif()
  endif()

  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  set(out ${WORK_DIR}/${tag}-pkg-config)
  file(MAKE_DIRECTORY ${out})
  run(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/main.cpp ${pc_flags}
      -Wl,-rpath,${libdir} -o ${out}/app)
  run(${CXX} ${cxx_flags} -std=c++17 -Wl,--as-needed
      ${SOURCE_DIR}/mcl_only.cpp ${pc_flags} -Wl,-rpath,${libdir}
      -o ${out}/app_mcl_only)
  check_needs(${out}/app)
  check_needs(${out}/app_mcl_only)
  run_program(${out}/app "${app_expected}")
  run_program(${out}/app_mcl_only "${mcl_only_expected}")

  # The CMake package, found through CMAKE_PREFIX_PATH.
  set(build ${WORK_DIR}/${tag}-cmake)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^zorvamcl_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found "${found}")
  file(REAL_PATH "${found}" found_real)
  string(FIND "${found_real}/" "${prefix_real}/" at)
  if(NOT at EQUAL 0)
    fail("${tag}: find_package took the package in ${found}, not the one "
         "under ${prefix}")
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  check_needs(${build}/app)
  check_needs(${build}/app_mcl_only)
  run_program(${build}/app "${app_expected}")
  run_program(${build}/app_mcl_only "${mcl_only_expected}")
endfunction()

# Installs the build in <build_dir>, moves the tree and consumes it; the
# licence is installed with it.
function(install_and_consume build_dir tag)
  set(staged ${WORK_DIR}/staged)
  run(${CMAKE_COMMAND} --install ${build_dir} --prefix ${staged})
  # Nothing in the tree may depend on where it was installed.
  file(RENAME ${staged} ${WORK_DIR}/moved)
  if(NOT EXISTS ${WORK_DIR}/moved/share/doc/zorvamcl/LICENSE)
    fail("${tag}: the install holds no share/doc/zorvamcl/LICENSE")
  endif()
  consume(${WORK_DIR}/moved ${tag})
endfunction()

if(MODE STREQUAL "install")
  install_and_consume(${BUILD_DIR} install)
  return()
elseif(MODE STREQUAL "static")
  # The library alone, static, built with the build's compiler and flags.
  set(SHARED OFF)
  set(static_build ${WORK_DIR}/static-build)
  run(${CMAKE_COMMAND} -S ${LIBRARY_DIR} -B ${static_build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DBUILD_SHARED_LIBS=OFF -DZORVAMCL_BUILD_TESTS=OFF
      -DZORVAMCL_BUILD_EXAMPLES=OFF)
  run(${CMAKE_COMMAND} --build ${static_build})
  install_and_consume(${static_build} static)
  return()
elseif(NOT MODE STREQUAL "package")
  fail("MODE must be install, static or package, not \"${MODE}\"")
endif()

# ---- MODE=package -----------------------------------------------------------
need_tool(DPKG_DEB dpkg-deb dpkg)
need_tool(LINTIAN lintian lintian)
set(packages ${WORK_DIR}/packages)
run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${packages})

function(deb_field deb field var)
  run(${DPKG_DEB} --field ${deb} ${field} OUTPUT_VARIABLE value)
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# Files (and links) of an unpacked tree, relative to it.
function(tree_files dir var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

file(GLOB debs ${packages}/*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 2)
  fail("expected a run-time and a development .deb, found: ${debs}")
endif()

# Tell the two apart by their content: the run-time package holds the
# versioned libraries.
set(runtime_deb "")
set(dev_deb "")
foreach(deb ${debs})
  run(${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE listing)
  if(listing MATCHES "/include/zorvamcl/")
    set(dev_deb ${deb})
  else()
    set(runtime_deb ${deb})
  endif()
endforeach()
if(NOT runtime_deb OR NOT dev_deb)
  fail("cannot tell the run-time from the development package: ${debs}")
endif()

set(root ${WORK_DIR}/root)
run(${DPKG_DEB} -x ${runtime_deb} ${WORK_DIR}/runtime)
run(${DPKG_DEB} -x ${dev_deb} ${WORK_DIR}/dev)
run(${DPKG_DEB} -x ${runtime_deb} ${root})
run(${DPKG_DEB} -x ${dev_deb} ${root})

# Debian names a library's run-time package after its SONAME (libfoo.so.1:
# libfoo1) and the development package libfoo-dev.
file(GLOB_RECURSE main_lib ${WORK_DIR}/runtime/usr/*/libzorvamcl.so.${SOVERSION})
if(NOT main_lib)
  fail("the run-time package has no libzorvamcl.so.${SOVERSION}")
endif()
dynamic_section(${main_lib} dyn)
if(NOT dyn MATCHES "SONAME[^\n]*\\[lib([a-z0-9_]+)\\.so\\.([0-9]+)\\]")
  fail("no SONAME in ${main_lib}:\n${dyn}")
endif()
set(runtime_name lib${CMAKE_MATCH_1}${CMAKE_MATCH_2})
set(dev_name lib${CMAKE_MATCH_1}-dev)

foreach(kind runtime dev)
  set(deb ${${kind}_deb})
  deb_field(${deb} Package package)
  deb_field(${deb} Version version)
  deb_field(${deb} Architecture arch)
  deb_field(${deb} Section section)
  if(NOT package STREQUAL "${${kind}_name}")
    fail("${deb} is the package ${package}, not ${${kind}_name}")
  endif()
  # The upstream version and a Debian revision.
  if(NOT version MATCHES "^${VERSION}-[0-9]+$")
    fail("${package}'s version is ${version}, not ${VERSION}-<revision>")
  endif()
  get_filename_component(name ${deb} NAME)
  if(NOT name STREQUAL "${package}_${version}_${arch}.deb")
    fail("${deb} is not named ${package}_${version}_${arch}.deb")
  endif()
  set(${kind}_version ${version})
  set(${kind}_section ${section})
  # Each package carries its own copyright and changelog.
  foreach(doc copyright changelog.Debian.gz)
    if(NOT EXISTS ${WORK_DIR}/${kind}/usr/share/doc/${package}/${doc})
      fail("${package} has no usr/share/doc/${package}/${doc}")
    endif()
  endforeach()
endforeach()
if(NOT runtime_section STREQUAL "libs" OR NOT dev_section STREQUAL "libdevel")
  fail("sections: ${runtime_name} is in ${runtime_section} (not libs), "
       "${dev_name} in ${dev_section} (not libdevel)")
endif()

# The development package needs exactly the run-time package of its build.
deb_field(${dev_deb} Depends depends)
string(REGEX REPLACE " *, *" ";" depends "${depends}")
if(NOT "${runtime_name} (= ${runtime_version})" IN_LIST depends)
  fail("${dev_name} does not depend on ${runtime_name} (= ${runtime_version}):"
       " ${depends}")
endif()

# The run-time package: the versioned libraries (real files) and their SONAME
# links, the documents, nothing else.
tree_files(${WORK_DIR}/runtime files)
set(libs 0)
foreach(f ${files})
  if(f MATCHES "^usr/lib/(.+/)?lib[a-z_]+\\.so\\.[0-9]+(\\.[0-9]+)*$")
    if(f MATCHES "\\.so\\.[0-9]+$")
      if(NOT IS_SYMLINK ${WORK_DIR}/runtime/${f})
        fail("${runtime_name}: ${f} should be a link to the versioned file")
      endif()
    elseif(IS_SYMLINK ${WORK_DIR}/runtime/${f})
      fail("${runtime_name}: ${f} should be the library itself, not a link")
    endif()
    math(EXPR libs "${libs} + 1")
  elseif(NOT f MATCHES "^usr/share/doc/${runtime_name}/")
    fail("${runtime_name} holds ${f}, which belongs in ${dev_name} or nowhere")
  endif()
endforeach()
if(NOT libs EQUAL 4)
  fail("${runtime_name} should hold two libraries and their two SONAME "
       "links: ${files}")
endif()

# The development package: no versioned library, the rest of the tree.
tree_files(${WORK_DIR}/dev files)
foreach(f ${files})
  if(f MATCHES "\\.so\\.[0-9]")
    fail("${dev_name} holds the run-time file ${f}")
  endif()
endforeach()
foreach(pattern "/libzorvamcl\\.so;" "/libzorvamcl_platform\\.so;"
                "/cmake/zorvamcl/zorvamclConfig\\.cmake;"
                "/pkgconfig/zorvamcl\\.pc;"
                "(^|;)usr/include/zorvamcl/mcl/zorvamcl\\.h;")
  if(NOT "${files};" MATCHES "${pattern}")
    fail("${dev_name} has nothing matching ${pattern}: ${files}")
  endif()
endforeach()
foreach(link libzorvamcl.so libzorvamcl_platform.so)
  file(GLOB_RECURSE found ${WORK_DIR}/dev/usr/*/${link})
  if(NOT found OR NOT IS_SYMLINK "${found}")
    fail("${dev_name}: ${link} should be a link to the SONAME")
  endif()
endforeach()

# Programs linked against the libraries depend on the run-time package.
run(${DPKG_DEB} --info ${runtime_deb} shlibs OUTPUT_VARIABLE shlibs)
foreach(lib libzorvamcl libzorvamcl_platform)
  if(NOT shlibs MATCHES "(^|\n)${lib} ${SOVERSION} ${runtime_name} ")
    fail("${runtime_name}'s shlibs has no line for ${lib}: ${shlibs}")
  endif()
endforeach()

# lintian: no errors (warnings are allowed).
execute_process(COMMAND ${LINTIAN} --fail-on error ${runtime_deb} ${dev_deb}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian:\n${out}${err}")
if(NOT rc EQUAL 0)
  fail("lintian reports errors in the packages (${rc})")
endif()

consume(${root}/usr deb)

# The .tar.gz: one archive of the whole installed tree, under one folder.
file(GLOB tgz ${packages}/*.tar.gz)
list(LENGTH tgz n)
if(NOT n EQUAL 1)
  fail("expected one .tar.gz, found: ${tgz}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/tgz)
run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/tgz ${CMAKE_COMMAND} -E tar xf ${tgz})
file(GLOB top LIST_DIRECTORIES true ${WORK_DIR}/tgz/*)
list(LENGTH top n)
if(NOT n EQUAL 1 OR NOT IS_DIRECTORY "${top}")
  fail("the .tar.gz should hold one folder, not: ${top}")
endif()
if(NOT EXISTS ${top}/share/doc/zorvamcl/LICENSE)
  fail("the .tar.gz holds no share/doc/zorvamcl/LICENSE")
endif()
consume(${top} tgz)
