# The Debian package, made by CPack from the install rules:
#   cpack --config <build>/CPackConfig.cmake   (scripts/package.sh)
# gives <name>_<version>_<arch>.deb, name and version from the program's
# package information. Library dependencies are computed from the installed
# binaries by dpkg-shlibdeps; the two programs the shell starts by name,
# ffmpeg/ffprobe and the desktop's opener xdg-open, cannot be seen in the
# binaries and are named here, as is the GStreamer H.264 decoder the window
# needs to play the preview proxies ffmpeg makes (the web engine only
# recommends it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZOR_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop application of ZOR-")
set(CPACK_PACKAGE_DESCRIPTION "\
One window that shows the application's page, and what a web page cannot do
by itself: a local record store with a version history, a library of the
user's own media folders and files (probed and rendered with ffprobe and
ffmpeg), export of files the page produces, and sign-in through zor-beta:
links, whose saved sign-in data is sealed under a key kept in the user's
keyring.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, xdg-utils, gstreamer1.0-libav")
include(CPack)
