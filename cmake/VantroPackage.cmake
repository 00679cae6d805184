# The Debian package (`make package`): the program, its desktop entry (the
# handler of vantro: links), its icons in the hicolor theme, its AppStream
# metainfo, and the Debian dependencies that dpkg-shlibdeps computes from the
# executable. Installed below /usr, where the program registers itself at its
# first start and leaves updating to the package manager.
include(GNUInstallDirs)

file(STRINGS "${CMAKE_SOURCE_DIR}/app/config/app_config.hpp" vantro_version_line
     REGEX "inline constexpr std::string_view version = \"[0-9.]+\";")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" VANTRO_VERSION "${vantro_version_line}")
if(NOT VANTRO_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the program's version was not found in app/config/app_config.hpp")
endif()

set(package_dir "${CMAKE_SOURCE_DIR}/packaging/linux")
set(package_out "${CMAKE_BINARY_DIR}/packaging")
# SOURCE_DATE_EPOCH, when set, makes these dates reproducible.
string(TIMESTAMP VANTRO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VANTRO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

configure_file("${package_dir}/com.vantro.desktop.metainfo.xml.in" "${package_out}/com.vantro.desktop.metainfo.xml" @ONLY)
configure_file("${package_dir}/changelog.in" "${package_out}/changelog" @ONLY)
# Debian wants the changelog compressed without a time stamp (gzip -n).
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9nc "${package_out}/changelog" OUTPUT_FILE "${package_out}/changelog.gz"
                COMMAND_ERROR_IS_FATAL ANY)

install(TARGETS vantro RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${package_dir}/com.vantro.desktop.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${package_out}/com.vantro.desktop.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# One mark everywhere: these icons, the window and tray icon (app/icons/) and
# the page's logo (frontend/src/assets/logo.png) are com.vantro.desktop.svg
# drawn at each size.
foreach(size IN ITEMS 48 128 256)
  install(FILES "${package_dir}/icons/${size}x${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME com.vantro.desktop.png)
endforeach()
install(FILES "${package_dir}/icons/com.vantro.desktop.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${package_dir}/copyright" "${package_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vantro")

# `make package` builds the program alone, not the tests (install and
# package do not depend on `all`).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantro)
set(CPACK_PACKAGE_VERSION "${VANTRO_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Vantro developers")
set(CPACK_PACKAGE_CONTACT "The Vantro developers <desktop@${VANTRO_WEB_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shared photo albums, end-to-end encrypted")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantro is the desktop client of a shared-photo-album service: members of an\nalbum add photos on any device, and every member's devices receive them,\nend-to-end encrypted, as ordinary files in a folder tree that the user's\ndownload policy lays out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VANTRO_WEB_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# Builds, checks, installs, starts and removes the package (root only for the
# install half). One at a time: it installs into the machine itself.
add_test(NAME package_test
         COMMAND bash "${CMAKE_SOURCE_DIR}/tests/package/package_test.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
set_tests_properties(package_test PROPERTIES LABELS package RESOURCE_LOCK vantro_package SKIP_RETURN_CODE 77
                                             TIMEOUT 900)
