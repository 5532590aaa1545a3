# korvath_warnings(<target>): the project's warning set on one target, as errors when
# KORVATH_WERROR is on. It is off for a user's build, where a newer or older compiler may warn
# about code that is fine; the project's scripts and CI turn it on.
option(KORVATH_WERROR "Treat the project's warnings as errors" OFF)

function(korvath_warnings target)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        return()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
        -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
        -Wnull-dereference -Wimplicit-fallthrough)
    if(NOT KORVATH_WERROR)
        return()
    endif()
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 reports restrict overlaps inside std::string's own copy (a known false
    # positive of that release); it stays a warning so Release builds compile.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
    # mingw-w64's GCC 12 inlines differently and reports potential null dereferences inside
    # std::unique_ptr that the Linux compiler, with the same flags, proves absent; the Linux
    # build keeps them errors, the Windows build shows them.
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-error=null-dereference)
    endif()
    # GCC 12 reports maybe-uninitialized inside libstdc++'s <regex> and <functional> once the
    # sanitizers instrument them; it stays a warning there, not an error.
    if(KORVATH_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
endfunction()
