# A Debian package of the installed tree: `cpack -G DEB` in the build directory (dpkg-dev
# works out the library dependencies). Installed below DESTDIR with the final prefix, so that
# the demo play list names /usr/share/vaqplay/demo and no cache is refreshed in the staging tree;
# the desktop's caches are refreshed by dpkg's own triggers on the target machine.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaqplay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Player for VAQ FM songs on an emulated OPL3")
# Debian's description lines: at most 80 columns with the leading blank.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop player for VAQ songs: multi-track FM music whose instruments are\n"
    "raw register values of the YMF262 (OPL3) chip. It carries its own emulation\n"
    "of the chip, plays through the desktop's sound server, and renders songs to\n"
    "WAV, FLAC, Ogg, Opus, MP3 and VGM files with its command-line tool, vaq.")
set(VAQ_PACKAGE_MAINTAINER "vaqplay maintainers <maintainers@users.noreply.c-seed-d475a4fe.example>"
    CACHE STRING "The Debian package's Maintainer: a name and an address")
set(CPACK_PACKAGE_CONTACT "${VAQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VAQ_PACKAGE_MAINTAINER}")
# The manual pages compressed, the changelog and the copyright file: Debian's policy.
set(CPACK_VAQ_DEBIAN_DIR "${PROJECT_SOURCE_DIR}/res/debian")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/res/debian/package_files.cmake")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
