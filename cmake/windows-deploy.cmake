# What ships beside vantrel.exe on Windows: the DLLs it loads that Windows
# does not have (Qt's, the compiler's runtime), the Qt plugins it loads, and
# the licence texts of everything in the folder. libsodium and libcurl are
# linked into vantrel.exe. Included by cmake/install.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-runtime.cmake)

vantrel_mingw_runtime_dlls(runtime_dlls)
install(FILES ${runtime_dlls} DESTINATION ${vantrel_program_dir} COMPONENT program EXCLUDE_FROM_ALL)
set(shipped_libraries)
foreach(dll IN LISTS runtime_dlls)
    get_filename_component(name ${dll} NAME)
    list(APPEND shipped_libraries ${vantrel_program_dir}/${name})
endforeach()

foreach(module IN ITEMS Core Gui Widgets Network)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION ${vantrel_program_dir} COMPONENT program EXCLUDE_FROM_ALL)
    list(APPEND shipped_libraries ${vantrel_program_dir}/$<TARGET_FILE_NAME:Qt6::${module}>)
endforeach()

# The platform integration, the native style, and the reader of the .ico
# pictures; Qt looks for each in the folder of its type beside the program.
foreach(plugin IN ITEMS QWindowsIntegrationPlugin QWindowsVistaStylePlugin QICOPlugin)
    get_target_property(type Qt6::${plugin} QT_PLUGIN_TYPE)
    install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${vantrel_program_dir}/${type} COMPONENT program EXCLUDE_FROM_ALL)
    list(APPEND shipped_libraries ${vantrel_program_dir}/${type}/$<TARGET_FILE_NAME:Qt6::${plugin}>)
endforeach()

# The copies keep the symbol tables of their builds (23 MB of libstdc++'s
# 24); a stripped install (cmake --install --strip, and the package) drops
# them as it does vantrel.exe's.
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    foreach(library IN ITEMS ${shipped_libraries})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${library}\"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()" COMPONENT program EXCLUDE_FROM_ALL)

# Licence texts, one folder for each part, from where the builds of
# tools/windows-*.sh keep them; the compiler's runtime has Debian's
# copyright files of the packages that hold its DLLs.
foreach(part IN ITEMS QT SODIUM CURL)
    if(NOT IS_DIRECTORY "${VANTREL_WINDOWS_${part}}/share/licenses")
        string(TOLOWER ${part} script)
        message(FATAL_ERROR "VANTREL_WINDOWS_${part} ('${VANTREL_WINDOWS_${part}}') is not a folder that "
            "tools/windows-${script}.sh made: export it as tools/windows.sh does before configuring")
    endif()
endforeach()
install(FILES LICENSE DESTINATION ${vantrel_licenses_dir}/vantrel COMPONENT program EXCLUDE_FROM_ALL)
install(DIRECTORY ${VANTREL_WINDOWS_QT}/share/licenses/qtbase/ DESTINATION ${vantrel_licenses_dir}/qt COMPONENT program EXCLUDE_FROM_ALL)
install(DIRECTORY ${VANTREL_WINDOWS_SODIUM}/share/licenses/libsodium/ DESTINATION ${vantrel_licenses_dir}/libsodium
    COMPONENT program EXCLUDE_FROM_ALL)
install(DIRECTORY ${VANTREL_WINDOWS_CURL}/share/licenses/curl/ DESTINATION ${vantrel_licenses_dir}/curl COMPONENT program EXCLUDE_FROM_ALL)
foreach(dll IN LISTS runtime_dlls)
    execute_process(COMMAND dpkg-query -S ${dll} OUTPUT_VARIABLE owner RESULT_VARIABLE failed)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(failed OR NOT EXISTS /usr/share/doc/${owner}/copyright)
        message(FATAL_ERROR "No Debian package with a copyright file holds ${dll}")
    endif()
    list(APPEND runtime_packages ${owner})
endforeach()
list(REMOVE_DUPLICATES runtime_packages)
foreach(package IN LISTS runtime_packages)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION ${vantrel_licenses_dir}/mingw-w64 RENAME ${package}.copyright
        COMPONENT program EXCLUDE_FROM_ALL)
endforeach()
# Those copyright files refer to the GPL's text where Debian keeps it.
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION ${vantrel_licenses_dir}/mingw-w64 RENAME GPL-3.txt
    COMPONENT program EXCLUDE_FROM_ALL)
