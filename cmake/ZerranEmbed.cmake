# zerran_embed_files(<target> FUNCTION <qualified::name> BASE_DIR <dir> FILES <files...>)
# Puts files into the program: at build time a generated source defines
#   std::span<const orbalin::pkg::embed::File> <qualified::name>();
# listing every file by its path relative to BASE_DIR, sorted, with its bytes. The bytes come in
# through the assembler's .incbin, so large files (geo data) cost no compile time; the source
# carries each file's SHA-256 so the compiler cache never hands back an object with old bytes.
function(zerran_embed_files target)
  cmake_parse_arguments(ARG "" "FUNCTION;BASE_DIR" "FILES" ${ARGN})
  string(REPLACE "::" "_" stem ${ARG_FUNCTION})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.embed)
  set(list_file ${dir}/${stem}.list)
  set(out ${dir}/${stem}.cpp)
  set(entries "")
  foreach(f IN LISTS ARG_FILES)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${abs})
    list(APPEND entries "${rel}|${abs}")
  endforeach()
  list(JOIN entries "\n" content)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}\n")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DOUT=${out} -DFUNCTION=${ARG_FUNCTION}
      -P ${ZERRAN_EMBED_SCRIPT}
    DEPENDS ${ARG_FILES} ${list_file} ${ZERRAN_EMBED_SCRIPT}
    COMMENT "Embedding files for ${ARG_FUNCTION}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
set(ZERRAN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed-files.cmake)
