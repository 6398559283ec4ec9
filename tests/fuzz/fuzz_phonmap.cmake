# The phoneme-map target, for the fuzz build (NLEX_BUILD_FUZZ): included by
# tests/fuzz/CMakeLists.txt after nlex_fuzz_target is defined. It writes its
# own seeds with the phoneme-map writer.
if(NLEX_BUILD_FUZZ)
  nlex_fuzz_target(fuzz_phonmap SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_phonmap.cpp LIBS phmpw
                   SEEDS ${CMAKE_COMMAND} -E env NLEX_FUZZ_WRITE_SEEDS=${PROJECT_BINARY_DIR}/corpus/fuzz_phonmap
                         $<TARGET_FILE:fuzz_phonmap> -runs=0)
endif()
