# The GUI library for the window's folders (gui/, app/, the window's tests and benchmarks):
# Debian's wxGTK on Linux; for the Windows cross build the static wxMSW that scripts/build-wxmsw
# makes from Debian's sources and keeps in a cache outside the clone.
#
# vennic_find_wxwidgets() sets wxWidgets_LIBRARIES (and on Linux the include folders and
# definitions of the directory that calls it), the way find_package(wxWidgets) does.

if(WIN32 AND VENNIC_BUILD_GUI AND NOT TARGET vennic_wxmsw)
    if(NOT VENNIC_WXMSW_DIR)
        message(STATUS "Building or finding wxMSW with scripts/build-wxmsw")
        execute_process(
            COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-wxmsw
            OUTPUT_VARIABLE wxmsw_dir
            OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE wxmsw_result)
        if(NOT wxmsw_result EQUAL 0 OR NOT wxmsw_dir)
            message(FATAL_ERROR "scripts/build-wxmsw failed; the window needs wxMSW "
                                "(or configure with -DVENNIC_BUILD_GUI=OFF)")
        endif()
        set(VENNIC_WXMSW_DIR ${wxmsw_dir} CACHE PATH "wxMSW built by scripts/build-wxmsw")
    endif()
    if(NOT EXISTS ${VENNIC_WXMSW_DIR}/.complete)
        message(FATAL_ERROR "${VENNIC_WXMSW_DIR} holds no finished wxMSW build")
    endif()
    file(GLOB vennic_png_library ${VENNIC_WXMSW_DIR}/libpng/lib/libpng16*.a)

    add_library(vennic_wxmsw INTERFACE IMPORTED GLOBAL)
    # The setup folder comes first: its wx/setup.h is the one this build was configured with.
    target_include_directories(vennic_wxmsw SYSTEM INTERFACE
        ${VENNIC_WXMSW_DIR}/lib/mswu ${VENNIC_WXMSW_DIR}/include)
    target_compile_definitions(vennic_wxmsw INTERFACE UNICODE _UNICODE __WXMSW__)
    # uuid before oleacc: both define IID_IAccessible, and the other order is a duplicate symbol.
    target_link_libraries(vennic_wxmsw INTERFACE
        ${VENNIC_WXMSW_DIR}/lib/libwxmsw32u_core.a
        ${VENNIC_WXMSW_DIR}/lib/libwxbase32u.a
        ${VENNIC_WXMSW_DIR}/lib/libwxregexu.a
        ${vennic_png_library} z
        comctl32 comdlg32 gdi32 uxtheme ole32 oleaut32 winspool shell32 shlwapi version ws2_32
        wininet imm32 rpcrt4 uuid oleacc user32 kernel32 advapi32)
endif()

macro(vennic_find_wxwidgets)
    if(WIN32)
        set(wxWidgets_LIBRARIES vennic_wxmsw)
        set(wxWidgets_INCLUDE_DIRS "")
        set(wxWidgets_DEFINITIONS "")
        set(wxWidgets_CXX_FLAGS "")
    else()
        find_package(wxWidgets REQUIRED COMPONENTS core base)
        include(${wxWidgets_USE_FILE})
    endif()
endmacro()
