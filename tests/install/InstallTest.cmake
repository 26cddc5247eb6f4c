# Installs the build into a fresh prefix and builds a consumer against the installed tree, once
# through the CMake package and once through pkg-config, then runs it (under the emulator when
# cross-compiling). Run by ctest:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... [-DTOOLCHAIN=...]
#         [-DEMULATOR=...] [-DLIBDIR=lib] -P InstallTest.cmake
cmake_minimum_required(VERSION 3.19)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Runs a consumer binary and checks what it printed.
function(run_consumer binary)
  run(${EMULATOR} ${binary})
  if(NOT out MATCHES "airbond consumer: level 127, status 0, lo 127.0.0.1")
    message(FATAL_ERROR "${binary} printed: ${out}")
  endif()
  message(STATUS "${binary}: ${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What an integrator gets: the public header only, both libraries, the programs, the package
# files and the installation examples.
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()
foreach(f include/airbond/airbond.h ${LIBDIR}/libairbond.a ${LIBDIR}/libairbond.so
    ${LIBDIR}/cmake/airbond/airbondConfig.cmake ${LIBDIR}/pkgconfig/airbond.pc
    bin/airbond-nvr bin/airbond-ipc bin/airbond-ctl
    share/airbond/wfcfg/recorder/hostapd.conf share/airbond/wfcfg/camera/wpa_supplicant.conf
    share/airbond/wfcfg/camera/airbond.install share/airbond/init.d/airbond-ipc
    share/airbond/systemd/airbond-nvr.service share/airbond/examples/minimal_camera.c)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/*/* ${prefix}/include/*)
if(NOT headers STREQUAL "airbond;airbond/airbond.h")
  message(FATAL_ERROR "unexpected installed headers: ${headers}")
endif()
# Files that hold the kit key or pass phrases are the owner's only.
foreach(role recorder camera)
  foreach(name airbond.install hostapd.conf wpa_supplicant.conf)
    set(f ${prefix}/share/airbond/wfcfg/${role}/${name})
    execute_process(COMMAND stat -c %a ${f} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT mode STREQUAL "600")
      message(FATAL_ERROR "${f} is installed with mode ${mode}, not 600")
    endif()
  endforeach()
endforeach()
# Start scripts name the installed program.
file(READ ${prefix}/share/airbond/systemd/airbond-nvr.service unit)
if(NOT unit MATCHES "ExecStart=${prefix}/bin/airbond-nvr ")
  message(FATAL_ERROR "unit does not start the installed program:\n${unit}")
endif()

# CMake package.
set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/cmake-consumer ${toolchain}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DEXAMPLE=${prefix}/share/airbond/examples/minimal_camera.c)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run_consumer(${WORK_DIR}/cmake-consumer/consumer)
run_consumer(${WORK_DIR}/cmake-consumer/consumer_static)

# pkg-config, shared and static.
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs airbond)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -Wall -Wextra -Werror -o ${WORK_DIR}/pc-consumer ${SOURCE_DIR}/tests/install/consumer/consumer.c
  ${flags} -Wl,-rpath,${prefix}/${LIBDIR})
run_consumer(${WORK_DIR}/pc-consumer)
run(pkg-config --static --cflags --libs airbond)
string(STRIP "${out}" flags)
string(REPLACE "-lairbond" "-l:libairbond.a" flags "${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -o ${WORK_DIR}/pc-consumer-static ${SOURCE_DIR}/tests/install/consumer/consumer.c ${flags})
run_consumer(${WORK_DIR}/pc-consumer-static)

file(REMOVE_RECURSE ${WORK_DIR})
