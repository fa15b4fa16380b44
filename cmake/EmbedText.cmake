# Writes a C++ source defining `const char* const <SYMBOL>` (in namespace
# <NAMESPACE>) that holds the text of <INPUT> unchanged, for shader sources
# stored as files beside the code. Run as: cmake -DINPUT=... -DOUTPUT=...
# -DSYMBOL=... -DNAMESPACE=... -P EmbedText.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")kelmiro_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = R\"kelmiro_text(${text})kelmiro_text\";\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
