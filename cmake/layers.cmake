# A folder says what it may touch, and the build holds it to that. vezo_layer(TARGET FOLDER
# ALLOWS folders...) checks every header and source in FOLDER before TARGET is compiled: an
# #include "x/y.h" of this project must name FOLDER itself or one of the folders it allows.
# A wrong include fails the build with the file and line, not a link error much later.
function(vezo_layer target folder)
    cmake_parse_arguments(ARG "" "" "ALLOWS" ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    string(MAKE_C_IDENTIFIER "${folder}" name)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_layer.stamp)
    string(REPLACE ";" "|" allowed "${folder};${ARG_ALLOWS}")
    string(REPLACE ";" "|" checked "${files}")
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DFILES=${checked} -DALLOWED=${allowed} -DFOLDER=${folder}
                -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
        COMMENT "Checking what ${folder}/ includes"
        VERBATIM)
    add_custom_target(${name}_layer DEPENDS ${stamp})
    add_dependencies(${target} ${name}_layer)
endfunction()
