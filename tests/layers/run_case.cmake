cmake_minimum_required(VERSION 3.25)
# Configures and builds the fixture tree as case CASE in WORK and prints what cmake said, so
# that the test can look for the fault it expects; "fixture built" when nothing failed.
file(REMOVE_RECURSE "${WORK}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${FIXTURE}" -B "${WORK}" -G "${GENERATOR}"
            -DCMAKE_CXX_COMPILER=${COMPILER} -DCASE=${CASE} -DLAYERS=${LAYERS}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}"
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
endif()
message("${out}${err}")
if(failed)
    message(FATAL_ERROR "case ${CASE} failed")
endif()
message("fixture built")
