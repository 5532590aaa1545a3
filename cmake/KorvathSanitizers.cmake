# Sanitizers apply to every target of the build, so that the library, the tools and the tests
# agree on the runtime.
if(KORVATH_SANITIZE)
    string(REPLACE ";" "," korvath_sanitize_list "${KORVATH_SANITIZE}")
    add_compile_options(-fsanitize=${korvath_sanitize_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${korvath_sanitize_list})
endif()
