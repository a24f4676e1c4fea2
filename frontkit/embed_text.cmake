# Turns a text file into a C++ source that defines it as one character array.
# cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<qualified array name> -P embed_text.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")embedded_text\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
get_filename_component(source_name "${INPUT}" NAME)
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${NAME}")
set(space "${CMAKE_MATCH_1}")
set(array "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.part"
    "// Made by the build from ${source_name}; edit that file instead.\n"
    "namespace ${space} {\n"
    "extern const char ${array}[];\n"
    "const char ${array}[] = R\"embedded_text(${text})embedded_text\";\n"
    "} // namespace ${space}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
