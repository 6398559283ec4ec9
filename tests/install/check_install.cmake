# The test nlex_install, run as `cmake -P` with the variables that
# CMakeLists.txt passes. It installs the build into WORK_DIR/staged and
# checks the tree (files, library links, SONAME), builds consumer.c through
# pkg-config and runs it; then moves the tree to WORK_DIR/moved, where the
# CMake package and the installed host must still work, builds consumer/
# with find_package(nlex) and runs it and the host on the installed sample
# package.
cmake_minimum_required(VERSION 3.25)

set(SENTENCE "This is a test.")

# run(WHAT COMMAND...): runs the command; its standard output is left in
# RUN_OUTPUT, and any failure ends the test with everything it printed.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_match what regex text)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected to match \"${regex}\", got:\n${text}")
  endif()
endfunction()

# expect_link(LINK TARGET): LINK is a symbolic link to the file name TARGET.
function(expect_link link target)
  if(NOT IS_SYMLINK ${link})
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to \"${points_to}\", expected \"${target}\"")
  endif()
endfunction()

set(staged ${WORK_DIR}/staged)
set(moved ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})

# --- The installed tree -------------------------------------------------------
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
foreach(file ${INCLUDEDIR}/nlex.h ${BINDIR}/nlex ${BINDIR}/nlex-pkgbuild ${SAMPLE}
             ${LIBDIR}/libnlex.so.${VERSION} ${LIBDIR}/pkgconfig/nlex.pc
             ${LIBDIR}/cmake/nlex/nlexConfig.cmake ${LIBDIR}/cmake/nlex/nlexConfigVersion.cmake)
  if(NOT EXISTS ${staged}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
expect_link(${staged}/${LIBDIR}/libnlex.so libnlex.so.${SOVERSION})
expect_link(${staged}/${LIBDIR}/libnlex.so.${SOVERSION} libnlex.so.${VERSION})
run("readelf" ${READELF} -d ${staged}/${LIBDIR}/libnlex.so.${VERSION})
string(REPLACE "." "\\." soname "libnlex.so.${SOVERSION}")
expect_match("SONAME" "soname: \\[${soname}\\]" "${RUN_OUTPUT}")

# --- pkg-config ---------------------------------------------------------------
set(ENV{PKG_CONFIG_PATH} ${staged}/${LIBDIR}/pkgconfig)
run("pkg-config --modversion" ${PKG_CONFIG} --modversion nlex)
string(STRIP "${RUN_OUTPUT}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version \"${modversion}\", expected \"${VERSION}\"")
endif()
run("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir nlex)
string(STRIP "${RUN_OUTPUT}" pc_libdir)
run("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs nlex)
separate_arguments(pc_flags UNIX_COMMAND "${RUN_OUTPUT}")
separate_arguments(extra_flags UNIX_COMMAND "${C_FLAGS}")
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
run("building consumer.c through pkg-config"
    ${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror ${extra_flags} ${CONSUMER_DIR}/consumer.c
    ${pc_flags} -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/pkg-config/consumer)
run("consumer built through pkg-config" ${WORK_DIR}/pkg-config/consumer ${staged}/${SAMPLE} "${SENTENCE}")
expect_match("consumer built through pkg-config" "orthography:" "${RUN_OUTPUT}")

# --- The moved tree: find_package(nlex) and the installed host ---------------
file(RENAME ${staged} ${moved})
run("configuring consumer/ with find_package(nlex)"
    ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=${C_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}
    -DCMAKE_PREFIX_PATH=${moved})
file(STRINGS ${WORK_DIR}/cmake/CMakeCache.txt found REGEX "^nlex_DIR:")
expect_match("nlex_DIR" "=${moved}/${LIBDIR}/cmake/nlex$" "${found}")
run("building consumer/" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("consumer built with find_package" ${WORK_DIR}/cmake/consumer ${moved}/${SAMPLE} "${SENTENCE}")
expect_match("consumer built with find_package" "orthography:" "${RUN_OUTPUT}")
run("installed nlex" ${moved}/${BINDIR}/nlex ${moved}/${SAMPLE} "${SENTENCE}")
expect_match("installed nlex" "orthography:" "${RUN_OUTPUT}")
