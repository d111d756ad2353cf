# Build step: carry the file IN inside a program byte for byte.
# Writes SOURCE (a C file whose assembler block pulls IN in with .incbin)
# and HEADER (its size and SHA-256, known at build time).
#   cmake -DIN=<file> -DSYMBOL=<c name> -DSOURCE=<out.c> -DHEADER=<out.h> -P embed_blob.cmake
file(SIZE "${IN}" size)
file(SHA256 "${IN}" sha)
string(REPLACE "\\" "\\\\" in_escaped "${IN}")
string(REPLACE "\"" "\\\"" in_escaped "${in_escaped}")
file(WRITE "${SOURCE}.tmp"
  "/* Generated: ${IN} (${size} bytes, sha256 ${sha}). */\n"
  "__asm__(\n"
  "    \".section .rodata.${SYMBOL},\\\"a\\\",@progbits\\n\"\n"
  "    \".balign 64\\n\"\n"
  "    \".globl ${SYMBOL}_data\\n\"\n"
  "    \".type ${SYMBOL}_data,@object\\n\"\n"
  "    \"${SYMBOL}_data:\\n\"\n"
  "    \".incbin \\\"${in_escaped}\\\"\\n\"\n"
  "    \".size ${SYMBOL}_data, ${size}\\n\"\n"
  "    \".byte 0\\n\"\n"
  "    \".previous\\n\");\n")
file(WRITE "${HEADER}.tmp"
  "#pragma once\n"
  "/* Generated from ${IN}. */\n"
  "#include <cstddef>\n"
  "extern \"C\" const unsigned char ${SYMBOL}_data[];\n"
  "inline constexpr std::size_t ${SYMBOL}_size = ${size};\n"
  "inline constexpr const char ${SYMBOL}_sha256[] = \"${sha}\";\n")
# Rewrite only on change, so an unchanged input does not rebuild its users.
foreach(out SOURCE HEADER)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${${out}}.tmp" "${${out}}")
  file(REMOVE "${${out}}.tmp")
endforeach()
