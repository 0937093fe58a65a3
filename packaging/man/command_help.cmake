# Writes help2man's include file for a program with commands: the given sections (BASE), then
# one section with the help of each command that has its own ("PROGRAM COMMAND --help"), so the
# man page shows every command's options. The commands are those of the "Commands:" section of
# "PROGRAM --help": the first word of each line indented by two to four blanks.
#
#   cmake -DPROGRAM=... -DNAME=vezo -DBASE=vezo.h2m -DOUT=... -P command_help.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(commands)
set(inside FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^Commands:")
        set(inside TRUE)
    elseif(line STREQUAL "" OR line MATCHES "^[^ ]")
        set(inside FALSE)
    elseif(inside AND line MATCHES "^  ( |  )?([a-z][a-z-]*)")
        list(APPEND commands ${CMAKE_MATCH_2})
    endif()
endforeach()

# Help text as roff, kept as it is laid out.
function(as_roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${BASE} content)
set(section "")
foreach(command IN LISTS commands)
    execute_process(COMMAND ${PROGRAM} ${command} --help
        OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND NOT text STREQUAL "")
        as_roff("${text}" text)
        string(APPEND section ".SS \"${NAME} ${command}\"\n.nf\n${text}.fi\n")
    endif()
endforeach()
if(NOT section STREQUAL "")
    set(content "[COMMANDS]\n${section}\n${content}")
endif()
file(WRITE ${OUT} "${content}")
