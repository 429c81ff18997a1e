# Configures, builds and runs the parent project in tests/vendor, which
# add_subdirectory()s the library, with GoogleTest out of reach (find_package
# disabled, no sources): the configure must not warn or fail for it, the
# parent's CTest must hold only its own test, and no example is built.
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
message(STATUS "the vendored library built alone; ${tests}")
