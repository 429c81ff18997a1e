# Compiles compile_check.cpp with -DCASE=${CASE} and warnings as errors.
# EXPECT empty: the case must compile. Otherwise it must fail with a
# diagnostic that matches the regular expression EXPECT; with ONE_ERROR set,
# it must draw exactly one error.
#   cmake -DCXX=... -DSOURCE=... -DINCLUDE=... -DCASE=n [-DEXPECT=re]
#         [-DONE_ERROR=1] -P this
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
execute_process(
  COMMAND ${CXX} ${flags} -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic
          -Werror -I${INCLUDE} -DCASE=${CASE} ${SOURCE}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECT STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "case ${CASE} must compile cleanly:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled; it must draw \"${EXPECT}\"")
elseif(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR
    "case ${CASE} failed without \"${EXPECT}\":\n${out}")
endif()
if(ONE_ERROR)
  string(REGEX MATCHALL "error:" errors "${out}")
  list(LENGTH errors n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "case ${CASE} drew ${n} errors, not one:\n${out}")
  endif()
endif()
