# What `cmake --install` puts under the prefix, in two components:
# "development", the wizard library as a CMake package (find_package(Vantrel
# CONFIG) giving Vantrel::Vantrel) for host programs, which a plain
# `cmake --install` installs; and "program", the program as it ships: a
# folder of its own, which it writes update.zip into and starts Update.exe
# from, so it is installed only when asked for by name
# (`cmake --install <build> --component program --prefix <folder>`) and never
# spread over a prefix such as /usr. The packages of cmake/package.cmake are
# made of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The program's folder: the program, on Windows the DLLs it loads and Qt's
# plugins in the folders Qt looks for them in beside it, on Linux the demo
# installer, and the licence texts.
set(vantrel_program_dir .)
set(vantrel_licenses_dir licenses)
install(TARGETS vantrel RUNTIME DESTINATION ${vantrel_program_dir} COMPONENT program EXCLUDE_FROM_ALL)

if(WIN32)
    # The folder is made from the libraries of tools/windows-*.sh; a native
    # Windows build deploys with Qt's windeployqt instead.
    if(CMAKE_CROSSCOMPILING)
        include(cmake/windows-deploy.cmake)
    endif()
else()
    # Qt, libsodium and libcurl are the system's (Debian's packages), so
    # Vantrel's licence is the folder's only one. The demo installer stands
    # for the publisher's own Update.exe, which replaces it.
    install(FILES LICENSE DESTINATION ${vantrel_licenses_dir}/vantrel COMPONENT program EXCLUDE_FROM_ALL)
    install(PROGRAMS tools/demo/Update.exe DESTINATION ${vantrel_program_dir} COMPONENT program EXCLUDE_FROM_ALL)
    # The program looks for nothing outside its folder: it needs no library
    # search path of its own (Qt's default, $ORIGIN/../lib, would look above
    # the folder, wherever it was unpacked).
    set_target_properties(vantrel PROPERTIES INSTALL_RPATH "")

    # The transfer's module: beside the program in its folder, where the
    # program looks for it; and in a folder of the library's own, which the
    # CMake package names to the host programs built against it
    # (VantrelConfig.cmake).
    # A shared object is read, not run: 0644, as Debian keeps libraries. The
    # library's copy lies in a folder of its own below lib/vantrel, where no
    # ldconfig looks and which CPack gives no ldconfig call.
    set(vantrel_module_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    install(TARGETS vantrel_transfer LIBRARY DESTINATION ${vantrel_program_dir} PERMISSIONS ${vantrel_module_mode}
        COMPONENT program EXCLUDE_FROM_ALL)
    install(TARGETS vantrel_transfer LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantrel/modules PERMISSIONS ${vantrel_module_mode}
        COMPONENT development)

    # The developer package's documents: the licence as Debian keeps it
    # (the doc folder's copyright), the READMEs, and the example host
    # program's sources to build against the package.
    set(vantrel_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantrel-dev)
    install(FILES LICENSE DESTINATION ${vantrel_doc_dir} RENAME copyright COMPONENT development)
    install(FILES README.md docs/adopting.md DESTINATION ${vantrel_doc_dir} COMPONENT development)
    install(DIRECTORY examples/host DESTINATION ${vantrel_doc_dir}/examples COMPONENT development)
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
set(VANTREL_TRANSFER_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vantrel/modules)
configure_package_config_file(cmake/VantrelConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfig.cmake
    INSTALL_DESTINATION ${vantrel_package_dir} PATH_VARS VANTREL_TRANSFER_MODULE_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VantrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VantrelConfigVersion.cmake
    cmake/FindSodium.cmake
    DESTINATION ${vantrel_package_dir} COMPONENT development)
