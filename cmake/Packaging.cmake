# The Debian package of both programs, with their manual page, menu entry and icon:
#   cpack -G DEB --config <build>/CPackConfig.cmake     (after building)
# The libraries' packages are found by dpkg-shlibdeps from the built programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvor")
set(CPACK_PACKAGE_CONTACT "Kelvor Maintainers <maintainers@kelvor.example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvor.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter from Windows bitmap files (BMP) to baseline JPEG")
# CPack puts the summary first and indents each line of this body itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kelvor is a one-window tool: list bitmap files from a folder or by dropping
them, choose an output folder and a quality, and convert them all.
kelvor-convert does the same from a terminal, for scripts and large
collections: whole folder trees, parallel encoding, re-runs that skip what is
done, and dry runs.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese; without a CJK font they show as boxes. Qt's own texts (the boxes' buttons,
# the folder dialog) speak the system's language with its translations. xdg-open opens the output
# folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package in its documentation folder: the machine-readable copyright, and the
# changelog, gzipped (a native package's, as the version has no Debian revision).
include(GNUInstallDirs)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
add_custom_target(kelvor-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvor)
include(CPack)
