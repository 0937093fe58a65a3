# Every target of the project builds with these warnings as errors.
function(vezo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    # GCC 12 at -O3 reports impossible overlaps in std::string concatenation
    # (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105329); keep it a warning there,
    # and in the optimized builds it takes the strings of a table of aggregates (a test's cases[],
    # built in full before use) for maybe uninitialized; keep that a warning there too. The Debug
    # builds CI runs keep every warning an error.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-error=restrict
            $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
    endif()
endfunction()
