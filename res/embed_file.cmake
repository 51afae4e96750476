# Writes a C++ source that holds the bytes of a file as a constant array.
# cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -DHEADER=header.h -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes to a line keeps the generated source readable in a debugger.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
    "// Generated at build time from the picture of the same name; do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
    "const size_t ${SYMBOL}Size = ${size};\n")
