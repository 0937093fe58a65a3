# Every target of the project builds with these warnings as errors.
function(vezo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
