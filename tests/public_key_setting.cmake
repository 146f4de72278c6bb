# The configure check of VANTREL_UPDATE_PUBLIC_KEY over a table of values:
#   cmake -P tests/public_key_setting.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/public_keys.cmake)

# Two key lines as minisign -G writes them.
set(first "RWQHy5NO/NdSAJYRfgInUvTuuchGdg8IVk7Tw3vjzw/8VI8wRSTrzwjn")
set(second "RWRhkrz2N4tsY6HiibCOeETEJVxzIuf01I3/AMJyhjbTzSLLbPkFHA7l")

function(expect verdict description value)
    vantrel_public_key_problem("${value}" problem)
    if(verdict STREQUAL "taken" AND problem)
        message(SEND_ERROR "${description}: refused ('${value}': ${problem})")
    elseif(verdict STREQUAL "refused" AND NOT problem)
        message(SEND_ERROR "${description}: taken ('${value}')")
    endif()
endfunction()

expect(taken "one key" "${first}")
expect(taken "two keys" "${first},${second}")
expect(taken "two keys with spaces around the comma" "${first} , ${second}")
expect(refused "one key one character short" "RWQHy5NO/NdSAJYRfgInUvTuuchGdg8IVk7Tw3vjzw/8VI8wRSTrzwj")
expect(refused "a good key, then one that is not" "${first},RWQnot-a-key")
expect(refused "a comma at the end" "${first},")
expect(refused "an empty key between two" "${first},,${second}")
expect(refused "keys separated by a space" "${first} ${second}")
expect(refused "keys separated by a semicolon" "${first};${second}")
