# Installs the build into a temporary prefix (MODE=install: cmake --install;
# MODE=deb: the .deb that CPack makes, unpacked with dpkg-deb -x), then builds
# and runs the consumer project against it, once through the CMake package and once
# through pkg-config. The consumer is compiled with the build's own flags,
# so a sanitizer build tests a sanitized consumer.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

if(MODE STREQUAL "deb")
  run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
      -B ${WORK_DIR}/packages)
  file(GLOB deb ${WORK_DIR}/packages/*.deb)
  run(dpkg-deb -x ${deb} ${WORK_DIR}/root)
  set(prefix ${WORK_DIR}/root/usr)
else()
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/build/app)

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
            ${PKG_CONFIG} --cflags --libs zorvamcl
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know zorvamcl")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  run(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/main.cpp ${flags} -o ${WORK_DIR}/app-pc)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/app-pc)
else()
  message(FATAL_ERROR "pkg-config is missing")
endif()
