# The layers of src/, lowest first, as folders ("|" between layers, "," between the folders of
# one layer). A file may include headers of its own layer and the layers below it, never of one
# above; the lowest layer includes no operating-system header at all. Headers at the top of src/
# (embedded.h) belong to the lowest layer.
#
# orvane_check_layers(<src_dir>) makes every build check this: a file that breaks the rule fails
# the build with the line that breaks it. The same file runs as the checking script under
# `cmake -P`.

set(ORVANE_LAYERS "util|sys|paths|config,auth,i18n|http|server|desktop|app,devbackend")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Script mode. Inputs: SRC_DIR, STAMP.
  string(REPLACE "|" ";" layers "${ORVANE_LAYERS}")
  set(index 0)
  foreach(layer IN LISTS layers)
    string(REPLACE "," ";" folders "${layer}")
    foreach(folder IN LISTS folders)
      set(layer_of_${folder} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()

  # Headers of the operating system or of its networking: the platform layer's business.
  set(os_headers "windows\\.h|winsock2\\.h|ws2tcpip\\.h|shlobj\\.h|unistd\\.h|fcntl\\.h|dirent\\.h|sys/[a-z_]+\\.h|netinet/|arpa/|pthread\\.h|asio|boost/")

  file(GLOB_RECURSE sources RELATIVE "${SRC_DIR}" "${SRC_DIR}/*.h" "${SRC_DIR}/*.cpp" "${SRC_DIR}/*.inc")
  set(faults "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^([^/]+)/")
      set(folder "${CMAKE_MATCH_1}")
    else()
      set(folder "util")
    endif()
    if(NOT DEFINED layer_of_${folder})
      string(APPEND faults "src/${source}: the folder ${folder} is in no layer (cmake/layers.cmake)\n")
      continue()
    endif()
    set(own ${layer_of_${folder}})
    file(STRINGS "${SRC_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"/]+)/")
        set(target "${CMAKE_MATCH_1}")
        if(target STREQUAL "..")
          string(APPEND faults "src/${source}: ${line}: name headers from src/, not by climbing\n")
        elseif(DEFINED layer_of_${target} AND layer_of_${target} GREATER own)
          string(APPEND faults "src/${source}: ${line}: ${folder} lies below ${target}\n")
        endif()
      elseif(own EQUAL 0 AND line MATCHES "#[ \t]*include[ \t]*<(${os_headers})")
        string(APPEND faults "src/${source}: ${line}: the base layer uses no system header\n")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "Includes that break the layers:\n${faults}")
  endif()
  file(TOUCH "${STAMP}")
  return()
endif()

set(ORVANE_LAYERS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orvane_check_layers src_dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${src_dir}/*.h" "${src_dir}/*.cpp" "${src_dir}/*.inc")
  set(stamp ${CMAKE_BINARY_DIR}/layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${src_dir} -DSTAMP=${stamp} -P ${ORVANE_LAYERS_SCRIPT}
    DEPENDS ${sources} ${ORVANE_LAYERS_SCRIPT}
    COMMENT "Checking that no layer includes a higher one"
    VERBATIM)
  add_custom_target(orvane_layers DEPENDS ${stamp})
endfunction()
