# Sets out_var to why value is not a list of minisign public keys, or to
# nothing when it is one. Each key is the base64 line after the comment in
# minisign.pub ("RW" and 54 more characters); keys are separated by commas,
# with spaces around them or not.
function(vantrel_public_key_problem value out_var)
    set(problem "")
    # A semicolon would split the value as a CMake list does.
    if(value MATCHES ";")
        set(problem "keys are separated by commas, not semicolons")
    else()
        string(REPLACE "," ";" keys "${value}")
        foreach(key IN LISTS keys)
            string(STRIP "${key}" key)
            string(LENGTH "${key}" length)
            if(NOT (key MATCHES "^RW[A-Za-z0-9+/]+$" AND length EQUAL 56))
                set(problem "'${key}' is not a minisign public key")
                break()
            endif()
        endforeach()
    endif()
    set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()
