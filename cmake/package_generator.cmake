# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE): the
# archives hold the program's folder, each unpacking into a folder of its own
# name, and the Debian package the wizard library for developers.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL development)
else()
    set(CPACK_COMPONENTS_ALL program)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
