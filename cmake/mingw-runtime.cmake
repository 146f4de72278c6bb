# The compiler's runtime DLLs that every program built with mingw-w64 loads
# (libstdc++, libgcc with its SEH unwinder, winpthreads), for the install
# rules that ship them and for tests that run under Wine without them
# beside the test.

# vantrel_mingw_runtime_dlls(<variable>): their full paths, as the compiler
# finds them.
function(vantrel_mingw_runtime_dlls variable)
    set(dlls)
    foreach(name IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
            OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${name} is")
        endif()
        file(REAL_PATH "${dll}" dll)
        list(APPEND dlls "${dll}")
    endforeach()
    set(${variable} "${dlls}" PARENT_SCOPE)
endfunction()

# vantrel_wine_path(<variable> <folder>...): WINEPATH naming the folders
# (generator expressions allowed), with its separators escaped for a test's
# ENVIRONMENT property.
function(vantrel_wine_path variable)
    set(folders)
    foreach(folder IN LISTS ARGN)
        list(APPEND folders "Z:${folder}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(JOIN folders "\\;" path)
    set(${variable} "WINEPATH=${path}" PARENT_SCOPE)
endfunction()
