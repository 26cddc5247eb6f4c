# The configuration folders of dist/wfcfg and the mode an installation gives each file: scripts
# executable, the files that hold the kit key or pass phrases owner-only, the rest readable. The
# install rules and the simulator (which installs the same files into its nodes) both go by it.
include_guard(GLOBAL)

get_filename_component(AIRBOND_DIST_DIR ${CMAKE_CURRENT_LIST_DIR}/../dist ABSOLUTE)
set(AIRBOND_SECRET_FILES airbond.install hostapd.conf wpa_supplicant.conf)

# The files of one folder of dist/wfcfg (recorder, camera or common).
function(airbond_dist_folder_files folder out)
  file(GLOB files CONFIGURE_DEPENDS ${AIRBOND_DIST_DIR}/wfcfg/${folder}/*)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The installed mode of a configuration file, as octal digits: 755, 600 or 644.
function(airbond_dist_mode file out)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.(sh|script)$")
    set(mode 755)
  elseif(name IN_LIST AIRBOND_SECRET_FILES)
    set(mode 600)
  else()
    set(mode 644)
  endif()
  set(${out} ${mode} PARENT_SCOPE)
endfunction()
