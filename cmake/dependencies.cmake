# What the build needs from the system, looked for before any folder is read, so that a system
# lacking several things hears of all of them in one message: the Debian packages to install.
# The folders look for the same things again where they use them (found at once, from the cache).
set(vezo_missing)

# Adds PACKAGE to the missing ones unless the variable FOUND is true.
macro(vezo_need found package)
    if(NOT ${found})
        list(APPEND vezo_missing ${package})
    endif()
endmacro()

# A pkg-config MODULE, from the Debian PACKAGE.
function(vezo_need_module module package)
    string(MAKE_C_IDENTIFIER "vezo_probe_${module}" prefix)
    pkg_check_modules(${prefix} QUIET ${module})
    vezo_need(${prefix}_FOUND ${package})
    set(vezo_missing ${vezo_missing} PARENT_SCOPE)
endfunction()

# A PROGRAM, from the Debian PACKAGE.
function(vezo_need_program program package)
    string(MAKE_C_IDENTIFIER "vezo_probe_${program}" variable)
    find_program(${variable} ${program})
    vezo_need(${variable} ${package})
    set(vezo_missing ${vezo_missing} PARENT_SCOPE)
endfunction()

find_package(CURL QUIET)
vezo_need(CURL_FOUND libcurl4-openssl-dev)
find_package(nlohmann_json QUIET)
vezo_need(nlohmann_json_FOUND nlohmann-json3-dev)
find_package(PkgConfig QUIET)
vezo_need(PKG_CONFIG_FOUND pkg-config)
if(PKG_CONFIG_FOUND)
    vezo_need_module(libutf8proc libutf8proc-dev)
endif()

find_package(OpenSSL QUIET)
vezo_need(OPENSSL_FOUND libssl-dev)

if(VEZO_BUILD_DRIVE OR VEZO_BUILD_TESTS)
    find_package(ZLIB QUIET)
    vezo_need(ZLIB_FOUND zlib1g-dev)
endif()
if(VEZO_BUILD_DRIVE)
    find_package(pugixml QUIET)
    vezo_need(pugixml_FOUND libpugixml-dev)
    if(PKG_CONFIG_FOUND)
        vezo_need_module(libmicrohttpd libmicrohttpd-dev)
        vezo_need_module(libsodium libsodium-dev)
    endif()
endif()

if(VEZO_BUILD_DESKTOP)
    # Qt's Gui wants OpenGL's headers, which qt6-base-dev leaves to libgl-dev.
    find_package(OpenGL QUIET)
    vezo_need(OPENGL_FOUND libgl-dev)
    set(components Widgets Network DBus)
    if(VEZO_BUILD_TESTS)
        list(APPEND components Test)
    endif()
    find_package(Qt6 QUIET COMPONENTS ${components})
    foreach(component ${components})
        vezo_need(Qt6${component}_FOUND qt6-base-dev)
    endforeach()
    find_package(Qt6 QUIET COMPONENTS Svg)
    vezo_need(Qt6Svg_FOUND qt6-svg-dev)
    if(PKG_CONFIG_FOUND)
        vezo_need_module(libcanberra libcanberra-dev)
        vezo_need_module(wayland-client libwayland-dev)
        vezo_need_module(xcb libxcb1-dev)
    endif()
    vezo_need_program(wayland-scanner libwayland-bin)
endif()

if(VEZO_BUILD_TESTS OR VEZO_BUILD_BENCH)
    if(PKG_CONFIG_FOUND)
        vezo_need_module(cpp-httplib libcpp-httplib-dev)
    endif()
endif()
if(VEZO_BUILD_TESTS)
    find_package(GTest QUIET)
    vezo_need(GTest_FOUND libgtest-dev)
    find_path(VEZO_GMOCK_INCLUDE_DIR gmock/gmock.h)
    vezo_need(VEZO_GMOCK_INCLUDE_DIR libgmock-dev)
endif()

if(VEZO_BUILD_PACKAGE_FILES)
    vezo_need_program(help2man help2man)
    vezo_need_program(rsvg-convert librsvg2-bin)
endif()

if(vezo_missing)
    list(REMOVE_DUPLICATES vezo_missing)
    list(JOIN vezo_missing " " vezo_missing)
    set(pkg_config_note)
    if(NOT PKG_CONFIG_FOUND)
        set(pkg_config_note
            " (without pkg-config the libraries it finds were not looked for: run cmake again after)")
    endif()
    message(FATAL_ERROR "Missing what the build needs. On Debian, install:\n"
        "  sudo apt install ${vezo_missing}\n"
        "or run scripts/setup.sh, which installs everything the build and the tests use"
        "${pkg_config_note}.")
endif()
