# Install rules: the public header, both libraries, the host programs, a CMake package
# (find_package(airbond) gives airbond::airbond, the shared library, and airbond::airbond_static),
# a pkg-config file, and the integration files of dist/ under share/airbond/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(AIRBOND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/airbond)
set(AIRBOND_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/airbond)

# Writes `template` with @VARIABLES@ replaced as DIR/NAME below the prefix given at install time
# (cmake --install --prefix, DESTDIR), so paths inside it name where the tree really went.
# VARS are NAME=VALUE pairs; @PREFIX@ always holds the install prefix. PROGRAM makes it executable.
function(airbond_install_configured template dir name)
  cmake_parse_arguments(arg "PROGRAM" "" "VARS" ${ARGN})
  set(code "set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")\n")
  foreach(pair ${arg_VARS})
    string(REGEX REPLACE "=.*" "" key "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    string(APPEND code "set(${key} \"${value}\")\n")
  endforeach()
  set(target "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${name}")
  string(APPEND code "message(STATUS \"Installing: ${target}\")\n"
    "configure_file(\"${template}\" \"${target}\" @ONLY)\n"
    "list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${target}\")\n")
  if(arg_PROGRAM)
    string(APPEND code "file(CHMOD \"${target}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE "
      "GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)\n")
  endif()
  install(CODE "${code}")
endfunction()

install(FILES ${PROJECT_SOURCE_DIR}/include/airbond/airbond.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/airbond)

set_target_properties(airbond_shared PROPERTIES EXPORT_NAME airbond)
set_target_properties(airbond PROPERTIES EXPORT_NAME airbond_static)
install(TARGETS airbond airbond_shared EXPORT airbondTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT airbondTargets NAMESPACE airbond:: DESTINATION ${AIRBOND_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/airbondConfig.cmake.in
  ${PROJECT_BINARY_DIR}/airbondConfig.cmake INSTALL_DESTINATION ${AIRBOND_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/airbondConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/airbondConfig.cmake ${PROJECT_BINARY_DIR}/airbondConfigVersion.cmake
  DESTINATION ${AIRBOND_CMAKE_DIR})

airbond_install_configured(${PROJECT_SOURCE_DIR}/cmake/airbond.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig airbond.pc
  VARS VERSION=${PROJECT_VERSION} LIBDIR=${CMAKE_INSTALL_LIBDIR} INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR})

# Installed programs find the library beside them (lib/ next to bin/) wherever the tree lands.
set(AIRBOND_PROGRAMS airbond-nvr airbond-ipc airbond-ctl)
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(${AIRBOND_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
install(TARGETS ${AIRBOND_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# dist/: one configuration folder per role (its content goes to /mnt/mtd/wfcfg on the device),
# and a busybox/sysvinit script and a systemd unit per program.
# The settings and the daemons' files hold the kit key and pass phrases: owner only (copy them
# with cp -p, or chmod 600 them on the device).
include(${CMAKE_CURRENT_LIST_DIR}/AirbondDist.cmake)
set(dist ${AIRBOND_DIST_DIR})
foreach(role recorder camera)
  airbond_dist_folder_files(${role} own_files)
  airbond_dist_folder_files(common common_files)
  foreach(f ${own_files} ${common_files})
    airbond_dist_mode(${f} mode)
    if(mode STREQUAL 755)
      install(PROGRAMS ${f} DESTINATION ${AIRBOND_SHARE_DIR}/wfcfg/${role})
    elseif(mode STREQUAL 600)
      install(FILES ${f} DESTINATION ${AIRBOND_SHARE_DIR}/wfcfg/${role} PERMISSIONS OWNER_READ OWNER_WRITE)
    else()
      install(FILES ${f} DESTINATION ${AIRBOND_SHARE_DIR}/wfcfg/${role})
    endif()
  endforeach()
endforeach()

foreach(program airbond-nvr airbond-ipc)
  if(program STREQUAL airbond-nvr)
    set(description "airbond recorder Wi-Fi link manager")
  else()
    set(description "airbond camera Wi-Fi link manager")
  endif()
  set(vars "PROGRAM=${program}" "DESCRIPTION=${description}" "BINDIR=${CMAKE_INSTALL_BINDIR}"
    "SHAREDIR=${AIRBOND_SHARE_DIR}")
  airbond_install_configured(${dist}/init.d/airbond.in ${AIRBOND_SHARE_DIR}/init.d ${program} PROGRAM VARS ${vars})
  airbond_install_configured(${dist}/systemd/airbond.service.in ${AIRBOND_SHARE_DIR}/systemd ${program}.service
    VARS ${vars})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_camera.c DESTINATION ${AIRBOND_SHARE_DIR}/examples)
