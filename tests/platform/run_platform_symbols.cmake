# Checks that libzorvamcl needs no symbol of the platform layer beyond the
# list in platform_symbols.txt: every undefined dynamic symbol of LIBRARY
# that PLATFORM defines, or whose name is one of the platform layer's
# (pfm_, imsg_, fxStr, GenericList), must be listed.
#   cmake -DNM=nm -DLIBRARY=libzorvamcl.so -DPLATFORM=libzorvamcl_platform.so
#         -DLIST=platform_symbols.txt -P run_platform_symbols.cmake

function(dynamic_symbols out file which)
  execute_process(COMMAND ${NM} -D -C ${which} ${file}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address or blanks> <type> <name>": the name is all after the type.
    if(line MATCHES "^[0-9a-fA-F ]+ [A-Za-z] (.+)$")
      string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
      list(APPEND names "${name}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

dynamic_symbols(needed "${LIBRARY}" --undefined-only)
dynamic_symbols(provided "${PLATFORM}" --defined-only)

file(STRINGS "${LIST}" listed REGEX "^[^#]")

set(unlisted "")
foreach(name IN LISTS needed)
  list(FIND provided "${name}" inPlatform)
  if(inPlatform EQUAL -1 AND NOT name MATCHES "(^pfm_|^imsg_|fxStr|GenericList)")
    continue() # the C and C++ runtimes
  endif()
  list(FIND listed "${name}" isListed)
  if(isListed EQUAL -1)
    list(APPEND unlisted "${name}")
  endif()
endforeach()

# The list itself must name only what the platform layer provides.
set(unknown "")
foreach(name IN LISTS listed)
  list(FIND provided "${name}" inPlatform)
  if(inPlatform EQUAL -1)
    list(APPEND unknown "${name}")
  endif()
endforeach()

list(LENGTH needed nNeeded)
if(nNeeded EQUAL 0)
  message(FATAL_ERROR "no undefined symbol read from ${LIBRARY}")
endif()
if(unlisted OR unknown)
  string(REPLACE ";" "\n  " unlisted "${unlisted}")
  string(REPLACE ";" "\n  " unknown "${unknown}")
  message(FATAL_ERROR
    "libzorvamcl needs platform symbols that are not listed in ${LIST}:\n"
    "  ${unlisted}\n"
    "listed symbols that the platform layer does not define:\n  ${unknown}")
endif()
message(STATUS "libzorvamcl needs only the listed platform symbols")
