# Turns a file into the elements of a C array initialiser ("0x41,0x42,...,0": the bytes and a NUL),
# for files compiled into a program byte for byte.
function(airbond_embed_bytes file out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}0" PARENT_SCOPE)
endfunction()
