# Writes a C++ source that holds every given GIF as a byte array and registers it
# as a built-in resource of type "GIF" named after the file (without extension).
# Run with: cmake -DGIFS=<file.gif>,<file.gif>,... -DOUT=<file.cpp> -P EmbedPreviews.cmake
string(REPLACE "," ";" gifs "${GIFS}")
list(SORT gifs)
set(body "// Generated from the GIFs of app/previews by EmbedPreviews.cmake; do not edit.\n")
string(APPEND body "#include <cstdint>\n\n#include \"platform/Resources.h\"\n\nnamespace {\n")
set(calls "")
foreach(gif IN LISTS gifs)
  get_filename_component(name "${gif}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${name}" ident)
  file(READ "${gif}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # one line per 32 bytes
  string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const uint8_t k${ident}[] = {\n    ${bytes}\n};\n")
  string(APPEND calls "    vex::RegisterResource(\"GIF\", \"${name}\", k${ident}, sizeof k${ident});\n")
endforeach()
string(APPEND body "}  // namespace\n\nnamespace vex {\n\n// Registers the program's built-in preview images; safe to call more than once.\n")
string(APPEND body "void RegisterPreviewImages() {\n${calls}}\n\n}  // namespace vex\n")
file(WRITE "${OUT}" "${body}")
