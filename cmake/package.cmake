# The packages that CPack makes of the "program" component (cmake/install.cmake):
# on Linux a Debian package, vantrel_<version>_amd64.deb; on Windows a ZIP
# of the folder to put beside a host program,
# vantrel-<version>-windows-x86_64.zip. Both carry project(VERSION).
set(VANTREL_PACKAGE_CONTACT "Vantrel developers <dev@vantrel.invalid>" CACHE STRING
    "Name and e-mail address of whoever ships the packages (the Debian package's maintainer)")

set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel developers")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brings a program up to date over the Internet")
# Lines of at most 80 characters, as Debian's package tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A main screen whose Update button opens a three-step wizard: a welcome\n"
    "page, a check for an active network connection, and the download of the\n"
    "update package into the program's folder, after which the program starts\n"
    "its installer.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The program alone: the wizard library for developers stays out.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vantrel-${PROJECT_VERSION}-windows-x86_64)
    # The ZIP unpacks into a folder of its own name.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its platform plugin at run time, so no library dependency
    # names it. The fonts stand in for the layouts' Windows fonts; without
    # them text still shows, in other faces.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, fonts-comic-neue")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    # A Debian package's doc folder holds its changelog, compressed without
    # a time stamp. Dated when configured, or at SOURCE_DATE_EPOCH.
    string(TIMESTAMP vantrel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(cmake/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog -c > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    add_custom_target(vantrel_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel
        COMPONENT program)
endif()
include(CPack)
