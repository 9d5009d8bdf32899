# The Debian package, made by CPack from the install rules:
#   cpack --config <build>/CPackConfig.cmake   (scripts/package.sh)
# gives <name>_<version>_<arch>.deb, name and version from the program's
# package information. Library dependencies are computed from the installed
# binaries by dpkg-shlibdeps; the two programs the shell starts by name,
# ffmpeg/ffprobe and the desktop's opener xdg-open, cannot be seen in the
# binaries and are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZOR_VERSION})
set(CPACK_PACKAGE_CONTACT "ZOR- desktop team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop application of ZOR-")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, xdg-utils")
include(CPack)
