# The platform backends of the library. Each backend is a set of files of its own, the only
# ones that include the platform's headers; the rest of the library sees them through the
# interfaces in transport/, xml/ and sso/ and is the same on every platform. This file names
# the backend files (patterns relative to src/) and the libraries they link, and picks the
# target's set:
#   Linux and other Unix: libcurl, libxml2 (iconv for other encodings), GSS-API
#   Windows:              WinHTTP, MSXML 6 / XmlLite (the Windows code pages), SSPI

set(korvath_backends_unix
    transport/Curl*.cpp
    xml/XmlDocument.cpp
    xml/LibXml*.cpp
    xml/IconvEncoding.cpp
    sso/Gss*.cpp)
set(korvath_backends_windows
    transport/WinHttp*.cpp
    xml/Msxml*.cpp
    xml/XmlLite*.cpp
    xml/WinEncoding.cpp
    sso/Sspi*.cpp)
# Files of the core that still call a platform library themselves: built only where it is,
# until their work goes through a backend.
set(korvath_unix_only)

if(WIN32)
    set(korvath_platform windows)
else()
    set(korvath_platform unix)
endif()

# korvath_backend_sources(<out> <dir> <all sources>): the sources of <dir> for this target,
# without the other platforms' backends.
function(korvath_backend_sources out dir sources)
    set(foreign "")
    if(korvath_platform STREQUAL "windows")
        list(APPEND foreign ${korvath_backends_unix} ${korvath_unix_only})
    else()
        list(APPEND foreign ${korvath_backends_windows})
    endif()
    foreach(pattern ${foreign})
        file(GLOB matches CONFIGURE_DEPENDS "${dir}/${pattern}")
        if(matches)
            list(REMOVE_ITEM sources ${matches})
        endif()
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# korvath_backends_complete: every kind of backend (connection, XML documents, the streaming XML
# reader, security contexts) has its files for this target and the core needs no other
# platform's library, so programs that use the whole library (the CLI, the suites over
# documents) can link.
set(korvath_backends_complete ON)
if(korvath_platform STREQUAL "windows")
    set(korvath_kinds "transport/WinHttp*.cpp" "xml/Msxml*.cpp|xml/XmlLite*.cpp"
        "xml/MsxmlStreamReader*.cpp|xml/XmlLiteReader*.cpp" "sso/Sspi*.cpp")
    set(korvath_core_foreign ${korvath_unix_only})
else()
    set(korvath_kinds "transport/Curl*.cpp" "xml/XmlDocument.cpp|xml/LibXml*.cpp"
        "xml/LibXmlStreamReader.cpp" "sso/Gss*.cpp")
    set(korvath_core_foreign "")
endif()
foreach(kind IN LISTS korvath_kinds)
    string(REPLACE "|" ";" patterns "${kind}")
    set(found "")
    foreach(pattern ${patterns})
        file(GLOB matches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${pattern}")
        list(APPEND found ${matches})
    endforeach()
    if(NOT found)
        set(korvath_backends_complete OFF)
    endif()
endforeach()
foreach(file ${korvath_core_foreign})
    if(EXISTS "${PROJECT_SOURCE_DIR}/src/${file}")
        set(korvath_backends_complete OFF)
    endif()
endforeach()
if(NOT korvath_backends_complete)
    message(STATUS "Korvath: some ${korvath_platform} backends are not written yet; building the "
        "library parts and the suites that do not need them")
endif()

# The libraries of this target's backends, as korvath_backend_libraries.
if(korvath_platform STREQUAL "windows")
    set(korvath_backend_libraries winhttp crypt32 secur32 ole32 oleaut32 uuid shlwapi ws2_32)
else()
    find_package(CURL REQUIRED)
    find_package(LibXml2 REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi)
    set(korvath_backend_libraries CURL::libcurl LibXml2::LibXml2 PkgConfig::GSSAPI)
endif()
