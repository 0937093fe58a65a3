# A library says what it may touch, and the build holds it to that.
#
# vezo_layer(TARGET FOLDER ALLOWS folders...) makes TARGET, a library or program whose sources lie
# in FOLDER, a layer: its sources and their headers (x.h beside x.cpp) may include headers of this
# project only from FOLDER itself and from the folders it allows. A folder may hold several layers
# (main/ holds the settings, which nearly everything uses, and the desktop program's entry, which
# uses nearly everything); inside a folder, a layer sees only its own headers and those of the
# layers declared before it. Headers without a source of their own belong to the folder's first
# layer.
#
# vezo_check_layers(), called once after every folder is added, then
#   - fails unless every library and program built from a layered folder's sources is a layer of
#     its own;
#   - fails unless the allow lists form an order: a layer that allows a folder stands above the
#     layers there that own headers, and no layer may end up above itself (api allowing main while
#     main's settings allow api is refused, however long the way round);
#   - checks before each layer is compiled that its files include nothing else, whether written
#     "x/y.h" or <x/y.h>, and fails the build with the file and the header, not a link error much
#     later (cmake/check_layer.cmake). System and library headers are not ours to check.
set(VEZO_LAYER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layer.cmake)

function(vezo_layer target folder)
    cmake_parse_arguments(ARG "" "" "ALLOWS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VEZO_LAYERS ${target})
    set_property(GLOBAL APPEND PROPERTY VEZO_LAYER_FOLDERS ${folder})
    set_property(GLOBAL PROPERTY VEZO_LAYER_FOLDER_${target} ${folder})
    set_property(GLOBAL PROPERTY VEZO_LAYER_ALLOWS_${target} ${ARG_ALLOWS})
    set_property(GLOBAL APPEND PROPERTY VEZO_FOLDER_LAYERS_${folder} ${target})
endfunction()

# The files of TARGET in FOLDER (absolute paths): its sources there and their headers.
function(_vezo_layer_files target folder out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
        cmake_path(GET source PARENT_PATH dir)
        if(NOT dir STREQUAL "${PROJECT_SOURCE_DIR}/${folder}")
            continue()
        endif()
        list(APPEND files ${source})
        cmake_path(REPLACE_EXTENSION source LAST_ONLY .h OUTPUT_VARIABLE header)
        if(EXISTS ${header})
            list(APPEND files ${header})
        endif()
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

function(vezo_check_layers)
    get_property(layers GLOBAL PROPERTY VEZO_LAYERS)
    get_property(folders GLOBAL PROPERTY VEZO_LAYER_FOLDERS)
    list(REMOVE_DUPLICATES folders)

    # Who owns each file of a layered folder, and every library and program there has a layer.
    foreach(folder IN LISTS folders)
        get_property(folder_layers GLOBAL PROPERTY VEZO_FOLDER_LAYERS_${folder})
        get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "LIBRARY|EXECUTABLE" OR target IN_LIST folder_layers)
                continue()
            endif()
            _vezo_layer_files(${target} ${folder} files)
            if(files)
                message(FATAL_ERROR "${target} in ${folder}/ has no vezo_layer() line: give it one "
                    "that names the folders it may include")
            endif()
        endforeach()
        foreach(layer IN LISTS folder_layers)
            _vezo_layer_files(${layer} ${folder} files)
            set(files_${layer} ${files})
            set(owned_${layer} "")
            foreach(file IN LISTS files)
                if(file MATCHES "\\.h$")
                    list(APPEND owned_${layer} ${file})
                endif()
            endforeach()
        endforeach()
        list(GET folder_layers 0 first)
        file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        foreach(header IN LISTS headers)
            set(owner "")
            foreach(layer IN LISTS folder_layers)
                if(header IN_LIST owned_${layer})
                    set(owner ${layer})
                endif()
            endforeach()
            if(NOT owner)
                list(APPEND files_${first} ${header})
                list(APPEND owned_${first} ${header})
            endif()
        endforeach()
    endforeach()

    # The order: an edge from each layer to every layer below it that owns headers.
    foreach(layer IN LISTS layers)
        get_property(folder GLOBAL PROPERTY VEZO_LAYER_FOLDER_${layer})
        get_property(allows GLOBAL PROPERTY VEZO_LAYER_ALLOWS_${layer})
        set(below_${layer} "")
        foreach(allowed IN LISTS allows)
            if(allowed STREQUAL folder)
                continue()
            endif()
            if(NOT allowed IN_LIST folders)
                message(FATAL_ERROR "${layer} (${folder}/) allows ${allowed}/, which holds no layer")
            endif()
            get_property(allowed_layers GLOBAL PROPERTY VEZO_FOLDER_LAYERS_${allowed})
            foreach(other IN LISTS allowed_layers)
                if(owned_${other})
                    list(APPEND below_${layer} ${other})
                endif()
            endforeach()
        endforeach()
    endforeach()
    # Peel off layers whose every edge leads to a layer already peeled; what cannot be peeled
    # stands on a cycle or above one. Peeling from the top as well leaves the cycles alone.
    set(left ${layers})
    foreach(direction below above)
        set(peeled TRUE)
        while(peeled)
            set(peeled FALSE)
            foreach(layer IN LISTS left)
                set(free TRUE)
                foreach(other IN LISTS left)
                    if(direction STREQUAL "below" AND other IN_LIST below_${layer})
                        set(free FALSE)
                    elseif(direction STREQUAL "above" AND layer IN_LIST below_${other})
                        set(free FALSE)
                    endif()
                endforeach()
                if(free)
                    list(REMOVE_ITEM left ${layer})
                    set(peeled TRUE)
                endif()
            endforeach()
        endwhile()
    endforeach()
    if(left)
        set(cycle "")
        foreach(layer IN LISTS left)
            get_property(folder GLOBAL PROPERTY VEZO_LAYER_FOLDER_${layer})
            get_property(allows GLOBAL PROPERTY VEZO_LAYER_ALLOWS_${layer})
            list(JOIN allows " " allows)
            string(APPEND cycle "\n  ${layer} (${folder}/) allows ${allows}")
        endforeach()
        message(FATAL_ERROR "The layers' allow lists do not form an order; these go round in a "
            "circle (drop the allow that points back up):${cycle}")
    endif()

    # The check of each layer's includes, run before the layer compiles.
    foreach(layer IN LISTS layers)
        get_property(folder GLOBAL PROPERTY VEZO_LAYER_FOLDER_${layer})
        get_property(allows GLOBAL PROPERTY VEZO_LAYER_ALLOWS_${layer})
        get_property(folder_layers GLOBAL PROPERTY VEZO_FOLDER_LAYERS_${folder})
        # Headers of this folder owned by the layers declared after this one.
        list(FIND folder_layers ${layer} position)
        list(SUBLIST folder_layers ${position} -1 later)
        list(REMOVE_AT later 0)
        set(barred "")
        foreach(other IN LISTS later)
            list(APPEND barred ${owned_${other}})
        endforeach()
        set(stamp ${PROJECT_BINARY_DIR}/layers/${layer}.stamp)
        string(REPLACE ";" "|" files_arg "${files_${layer}}")
        string(REPLACE ";" "|" allowed_arg "${folder};${allows}")
        string(REPLACE ";" "|" barred_arg "${barred}")
        add_custom_command(
            OUTPUT ${stamp}
            COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFILES=${files_arg}
                    -DALLOWED=${allowed_arg} -DBARRED=${barred_arg} -DLAYER=${layer}
                    -DSTAMP=${stamp} -P ${VEZO_LAYER_SCRIPT}
            DEPENDS ${files_${layer}} ${VEZO_LAYER_SCRIPT}
            COMMENT "Checking what ${layer} includes"
            VERBATIM)
        add_custom_target(${layer}_layer DEPENDS ${stamp})
        add_dependencies(${layer} ${layer}_layer)
    endforeach()
endfunction()
