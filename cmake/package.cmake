# The packages that CPack makes of the install rules' components
# (cmake/install.cmake), each carrying project(VERSION):
# - on Linux, the program as a folder to unpack and run where its users may
#   write, vantrel-<version>-linux-x86_64.tar.gz (the "program" component),
#   and the wizard library for developers who adopt it, the Debian package
#   libvantrel-dev_<version>_amd64.deb (the "development" component);
# - on Windows, the program's folder to put beside a host program,
#   vantrel-<version>-windows-x86_64.zip.
# cmake/package_generator.cmake picks each generator's component.
set(VANTREL_PACKAGE_CONTACT "Vantrel developers <dev@vantrel.invalid>" CACHE STRING
    "Name and e-mail address of whoever ships the packages (the Debian package's maintainer)")

set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel developers")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_generator.cmake)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vantrel-${PROJECT_VERSION}-windows-x86_64)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_PACKAGE_FILE_NAME vantrel-${PROJECT_VERSION}-linux-x86_64)

    set(CPACK_DEBIAN_PACKAGE_NAME libvantrel-dev)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # What VantrelConfig.cmake finds: the development files of Qt, libsodium
    # and OpenSSL's libcrypto. What vantrel-publish and the transfer's module
    # load, libcurl among it, is computed from them (dpkg-shlibdeps).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-dev, libsodium-dev, libssl-dev")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The fonts that stand in for the layouts' Windows fonts; without them
    # text still shows, in other faces.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, fonts-comic-neue")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        # Lines of at most 80 characters, as Debian's package tools show them.
        "update wizard for Qt 6 programs (development files)\n"
        "A three-step wizard that a program opens from its own main window: a\n"
        "welcome page, a check for an active network connection, and the download\n"
        "of the program's update package, checked against minisign signatures,\n"
        "into the program's folder, after which it starts the program's installer.\n"
        "\n"
        "This package holds the static library, its header <vantrel/update_wizard.h>,\n"
        "its CMake package (find_package(Vantrel) gives Vantrel::Vantrel), an\n"
        "example host program, and vantrel-publish, which indexes and packs the\n"
        "update packages that publishers serve.")
    string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

    # A Debian package's doc folder holds its changelog, compressed without
    # a time stamp. Dated when configured, or at SOURCE_DATE_EPOCH.
    string(TIMESTAMP vantrel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(cmake/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog -c > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    add_custom_target(vantrel_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantrel-dev
        COMPONENT development)
endif()
include(CPack)
