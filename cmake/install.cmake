# What `cmake --install` puts under the prefix, in two components:
# "program", the program as it ships (what the packages of cmake/package.cmake
# hold), and "development", the wizard library as a CMake package
# (find_package(Vantrel CONFIG) giving Vantrel::Vantrel) for host programs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
    # A folder to put beside a host program: vantrel.exe with the DLLs it
    # loads, Qt's plugins in the folders Qt looks for them in beside it, and
    # the licence texts.
    set(vantrel_program_dir .)
    set(vantrel_licenses_dir licenses)
else()
    set(vantrel_program_dir ${CMAKE_INSTALL_BINDIR})
    set(vantrel_licenses_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel)
endif()
install(TARGETS vantrel RUNTIME DESTINATION ${vantrel_program_dir} COMPONENT program)

if(WIN32)
    # The folder is made from the libraries of tools/windows-*.sh; a native
    # Windows build deploys with Qt's windeployqt instead.
    if(CMAKE_CROSSCOMPILING)
        include(cmake/windows-deploy.cmake)
    endif()
else()
    install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel COMPONENT program)
    # Debian keeps the licence of each package as its doc folder's copyright.
    install(FILES LICENSE DESTINATION ${vantrel_licenses_dir} RENAME copyright COMPONENT program)
    install(FILES cmake/vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)

    # The icon theme wants PNGs; they are taken from the program icon at
    # build time, so assets/vantrel.ico stays the one picture to maintain.
    qt_add_executable(vantrel_icon_png tools/icon_png/main.cpp)
    target_link_libraries(vantrel_icon_png PRIVATE Qt6::Gui)
    set(icon_theme ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor)
    set(icon_pngs ${icon_theme}/16x16/apps/vantrel.png ${icon_theme}/32x32/apps/vantrel.png)
    add_custom_command(
        OUTPUT ${icon_pngs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_theme}/16x16/apps ${icon_theme}/32x32/apps
        COMMAND vantrel_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/assets/vantrel.ico
                16=${icon_theme}/16x16/apps/vantrel.png 32=${icon_theme}/32x32/apps/vantrel.png
        DEPENDS vantrel_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/assets/vantrel.ico
        COMMENT "Writing the program icon as 16 and 32 pixel PNGs"
        VERBATIM)
    add_custom_target(vantrel_icon_theme ALL DEPENDS ${icon_pngs})
    install(DIRECTORY ${icon_theme} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT program)
endif()

# The wizard library: the composition, Vantrel::Vantrel, with the layers it
# is made of. Its one public header, which includes nothing of the library's
# own, is all that a host program compiles against: <vantrel/update_wizard.h>.
# The internal headers stay in the source tree.
set(vantrel_layers vantrel_platform vantrel_elements vantrel_wizard vantrel_menu vantrel_app)
set_target_properties(vantrel_app PROPERTIES EXPORT_NAME Vantrel)
foreach(layer IN ITEMS vantrel_platform vantrel_elements vantrel_wizard vantrel_menu)
    string(REPLACE "vantrel_" "" layer_name ${layer})
    set_target_properties(${layer} PROPERTIES EXPORT_NAME ${layer_name})
endforeach()
target_include_directories(vantrel_app PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES app/update_wizard.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel COMPONENT development)

# qt_add_resources compiles a static library's pictures into an object
# library beside it, which the library's users link; without it a host
# program would find no :/assets/ at all.
get_property(asset_targets DIRECTORY assets PROPERTY BUILDSYSTEM_TARGETS)
set(resource_libraries)
foreach(candidate IN LISTS asset_targets)
    get_target_property(candidate_type ${candidate} TYPE)
    if(candidate_type STREQUAL "OBJECT_LIBRARY")
        list(APPEND resource_libraries ${candidate})
    endif()
endforeach()

install(TARGETS ${vantrel_layers} ${resource_libraries} EXPORT VantrelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantrel/objects COMPONENT development)
set(vantrel_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
install(EXPORT VantrelTargets NAMESPACE Vantrel:: DESTINATION ${vantrel_package_dir} COMPONENT development)
configure_package_config_file(cmake/VantrelConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfig.cmake
    INSTALL_DESTINATION ${vantrel_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VantrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfigVersion.cmake
    cmake/FindSodium.cmake
    DESTINATION ${vantrel_package_dir} COMPONENT development)
