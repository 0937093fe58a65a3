# The Debian packages, made by `cpack` from the install components of packaging/: nubela-vezo
# (the tray program and vezo) and vezo-drive (the drive and its service). scripts/package.sh runs
# it on a Release build. The version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop)
if(TARGET vezo-drive)
    list(APPEND CPACK_COMPONENTS_ALL drive)
endif()

set(CPACK_PACKAGE_NAME nubela-vezo)
set(CPACK_PACKAGE_VENDOR "Nubela Vezo")
set(CPACK_PACKAGE_CONTACT "${VEZO_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEZO_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME nubela-vezo)
# The tray program plays its sounds from the freedesktop sound theme. In Wayland sessions it runs
# through XWayland (Qt's xcb platform is in libqt6gui6), and natively where there is none; its
# clipboard writers link libwayland-client0 and libxcb1, which the library dependencies name.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "sound-theme-freedesktop, xwayland, qt6-wayland")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "upload files to your own drive and share their links
Drop files on the tray icon of nubela-vezo, or hand them to vezo on the command
line: they are uploaded to your private drive (vezo-drive) and share links
valid for 7 days are put on the clipboard or printed, one per line. Large
files are sent in parts, several at a time; the two programs share one
sign-in and one list of recent links.")

set(CPACK_DEBIAN_DRIVE_PACKAGE_NAME vezo-drive)
set(CPACK_DEBIAN_DRIVE_DESCRIPTION "self-hosted private drive for Nubela Vezo
vezo-drive keeps the files that nubela-vezo and vezo upload, on local disk or
in a bucket of an S3-compatible store, and hands out signed share links that
expire. It has a web page to sign in, see, share and delete files. The
package runs it as a sandboxed systemd service; put a TLS proxy such as nginx
in front of it.")
set(packaging_binary_dir ${PROJECT_BINARY_DIR}/packaging)
set(CPACK_DEBIAN_DRIVE_PACKAGE_CONTROL_EXTRA
    ${packaging_binary_dir}/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)

include(CPack)
