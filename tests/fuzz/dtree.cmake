# The decision-tree fuzz target and its seed corpus (written by
# fuzz_dtree_seeds from the tree writer into corpus/fuzz_dtree/).
add_executable(fuzz_dtree ${CMAKE_CURRENT_LIST_DIR}/fuzz_dtree.cpp)
target_include_directories(fuzz_dtree PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(fuzz_dtree PRIVATE ${NLEX_WARNINGS})
target_link_libraries(fuzz_dtree PRIVATE nlex_core)
target_link_options(fuzz_dtree PRIVATE -fsanitize=fuzzer)

add_executable(fuzz_dtree_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_dtree_seeds.cpp)
target_include_directories(fuzz_dtree_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(fuzz_dtree_seeds PRIVATE ${NLEX_WARNINGS})
target_link_libraries(fuzz_dtree_seeds PRIVATE detrw)
set(NLEX_DTREE_CORPUS ${PROJECT_BINARY_DIR}/corpus/fuzz_dtree)
add_custom_command(
  OUTPUT ${NLEX_DTREE_CORPUS}/seed-000
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NLEX_DTREE_CORPUS}
  COMMAND fuzz_dtree_seeds ${NLEX_DTREE_CORPUS}
  DEPENDS fuzz_dtree_seeds
  COMMENT "Seed corpus of fuzz_dtree"
  VERBATIM)
add_custom_target(fuzz_dtree_corpus ALL DEPENDS ${NLEX_DTREE_CORPUS}/seed-000)
