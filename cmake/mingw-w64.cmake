# Cross build for 64-bit Windows with mingw-w64, run under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The -posix compilers are the ones whose runtime has std::thread, which the tests use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VENNIC_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VENNIC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VENNIC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VENNIC_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VENNIC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the runtime needs goes into the .exe, so Wine (or a bare Windows machine) runs it
# without libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# CLI11 and nlohmann's JSON are header-only, so the host's copies serve the Windows build as
# well. They are offered through a folder of their own: the rest of /usr/include is the host's C
# library, which must never shadow mingw-w64's headers.
set(VENNIC_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(library CLI nlohmann)
    if(EXISTS /usr/include/${library} AND NOT EXISTS ${VENNIC_HOST_HEADERS}/${library})
        file(MAKE_DIRECTORY ${VENNIC_HOST_HEADERS})
        file(CREATE_LINK /usr/include/${library} ${VENNIC_HOST_HEADERS}/${library} SYMBOLIC)
    endif()
endforeach()
if(EXISTS /usr/include/CLI/CLI.hpp AND NOT DEFINED CLI11_INCLUDE_DIR)
    set(CLI11_INCLUDE_DIR ${VENNIC_HOST_HEADERS} CACHE PATH "CLI11 headers, taken from the host")
endif()
if(EXISTS /usr/include/nlohmann/json.hpp AND NOT DEFINED NLOHMANN_JSON_INCLUDE_DIR)
    set(NLOHMANN_JSON_INCLUDE_DIR ${VENNIC_HOST_HEADERS} CACHE PATH
        "nlohmann's JSON headers, taken from the host")
endif()
