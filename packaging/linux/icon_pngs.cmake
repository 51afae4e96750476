# Writes each image of a Windows icon (ICO) as OUTPUT/<W>x<H>/apps/vennic.png, the layout of the
# hicolor icon theme. Run with -DICO=... -DOUTPUT=... -DCONVERT=<ImageMagick's convert>.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(
    COMMAND ${CONVERT} ${ICO} -format "%wx%h\n" info:
    OUTPUT_VARIABLE sizes
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR sizes STREQUAL "")
    message(FATAL_ERROR "cannot read the images of ${ICO}")
endif()
string(STRIP "${sizes}" sizes)
string(REPLACE "\n" ";" sizes "${sizes}")
set(index 0)
foreach(size IN LISTS sizes)
    file(MAKE_DIRECTORY ${OUTPUT}/${size}/apps)
    # Without the date chunks, the same icon gives the same bytes at every build.
    execute_process(
        COMMAND ${CONVERT} "${ICO}[${index}]" -define png:exclude-chunks=date,time
                "PNG32:${OUTPUT}/${size}/apps/vennic.png"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot write the ${size} image of ${ICO}")
    endif()
    math(EXPR index "${index} + 1")
endforeach()
