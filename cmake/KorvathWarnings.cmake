# korvath_warnings(<target>): the project's warning set, as errors, on one target.
function(korvath_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
            -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
            -Wnull-dereference -Wimplicit-fallthrough -Werror)
    endif()
    # GCC 12 at -O3 reports restrict overlaps inside std::string's own copy (a known false
    # positive of that release); it stays a warning so Release builds compile.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
    # GCC 12 reports maybe-uninitialized inside libstdc++'s <regex> and <functional> once the
    # sanitizers instrument them; it stays a warning there, not an error.
    if(KORVATH_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
endfunction()
