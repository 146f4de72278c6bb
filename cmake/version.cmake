# vantrel_write_version_header(<version> <header>): writes the header that the
# program and its Windows resource read their version from. <version> is
# project(VERSION)'s, up to four numbers; the version text is the major number
# and the minor one in two digits, so 1.0.0.0 reads "1.00".
function(vantrel_write_version_header version header)
    string(REPLACE "." ";" numbers "${version}")
    list(LENGTH numbers count)
    while(count LESS 4)
        list(APPEND numbers 0)
        math(EXPR count "${count} + 1")
    endwhile()
    list(GET numbers 0 major)
    list(GET numbers 1 minor)
    if(minor LESS 10)
        set(minor 0${minor})
    endif()
    set(VANTREL_VERSION_TEXT "${major}.${minor}")
    string(REPLACE ";" "," VANTREL_VERSION_NUMBERS "${numbers}")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.h.in ${header} @ONLY)
endfunction()
