# Configures, builds and runs the parent project in tests/vendor, which
# add_subdirectory()s the library, with GoogleTest out of reach (find_package
# disabled, no sources): the configure must not warn or fail for it, the
# parent's CTest must hold only its own test, and no example is built.
# The parent's `cmake --install` installs its own program and none of the
# library's files; with ZORVAMCL_INSTALL=ON it installs the library's
# headers, CMake package and pkg-config file as well.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja --no-warn-unused-cli
    -DZORVAMCL_SOURCE_DIR=${LIBRARY_DIR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DZORVAMCL_GTEST_SOURCE_DIR=${WORK_DIR}/no-googletest)
if(out MATCHES "CMake (Warning|Error)|GoogleTest")
  message(FATAL_ERROR "the vendored library's configure spoke up:\n${out}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR})
if(EXISTS ${WORK_DIR}/zorvamcl/examples OR EXISTS ${WORK_DIR}/zorvamcl/tests)
  message(FATAL_ERROR "the vendored library built its example or its tests")
endif()
run(${CTEST} --test-dir ${WORK_DIR} -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${out}")
if(NOT tests MATCHES "^Test +#1: parent_app$")
  message(FATAL_ERROR "the parent's CTest holds other tests: ${tests}")
endif()
run(${CTEST} --test-dir ${WORK_DIR} --output-on-failure)

# Files (and links) of an installed tree, relative to it.
function(installed_files build prefix var)
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${prefix}
       ${prefix}/*)
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

installed_files(${WORK_DIR} ${WORK_DIR}/installed files)
if(NOT files STREQUAL "bin/parent_app")
  message(FATAL_ERROR "the parent's install holds more than its program: "
          "${files}")
endif()

run(${CMAKE_COMMAND} -DZORVAMCL_INSTALL=ON ${WORK_DIR})
installed_files(${WORK_DIR} ${WORK_DIR}/installed-with-library files)
foreach(pattern "(^|;)bin/parent_app;" "(^|;)include/zorvamcl/mcl/zorvamcl\\.h;"
                "(^|;)include/zorvamcl/platform/pfm\\.h;"
                "/cmake/zorvamcl/zorvamclConfig\\.cmake;"
                "/pkgconfig/zorvamcl\\.pc;" "/libzorvamcl\\.so;")
  if(NOT "${files};" MATCHES "${pattern}")
    message(FATAL_ERROR "with ZORVAMCL_INSTALL=ON the install has nothing "
            "matching ${pattern}: ${files}")
  endif()
endforeach()
message(STATUS "the vendored library built alone and installed nothing of "
        "its own by default; ${tests}")
