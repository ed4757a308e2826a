# The layers of the source tree, and the view through which each one compiles.
#
# A layer's view is a folder of symbolic links in the build tree, one for each folder that
# the layer may include: itself and the layers below it. The view is the layer's only
# include root, so `#include "app/..."` from drive/ fails to compile instead of quietly
# reaching up. Tests include from the source root itself.

# The *.cc of one folder (not its subfolders); a new file needs no edit here.
function(odflash_sources out dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cc")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# The folders `folder` may include, itself first, from the one table of edges.
function(odflash_layer_folders out folder)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt _lines REGEX "^${folder}:")
  if(NOT _lines)
    message(FATAL_ERROR "cmake/layers.txt has no line for ${folder}")
  endif()
  string(REGEX REPLACE "^${folder}:[ ]*" "" _below "${_lines}")
  separate_arguments(_below UNIX_COMMAND "${_below}")
  set(${out} ${folder} ${_below} PARENT_SCOPE)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
endfunction()

# Gives `target` an include root that holds only the folders that `folder` may include.
function(odflash_layer_view target folder)
  odflash_layer_folders(_folders ${folder})
  set(_view ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${_view})
  foreach(_dir ${_folders})
    if(NOT IS_SYMLINK ${_view}/${_dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_dir} ${_view}/${_dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${_view})
endfunction()

# odflash_layer(target folder BELOW lower-target): a static library of the folder's
# sources that links the layer below and sees the folders the table allows it. Sources
# with user-visible texts (the list in ODFLASH_CP932_SOURCES) are compiled from a CP932
# copy made by cmake/cp932_literals.py.
function(odflash_layer target dir)
  cmake_parse_arguments(ARG "" "BELOW" "" ${ARGN})
  odflash_sources(_src ${dir})
  foreach(_in ${_src})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_in})
    if(_rel IN_LIST ODFLASH_CP932_SOURCES)
      set(_out ${CMAKE_BINARY_DIR}/cp932/${_rel})
      add_custom_command(OUTPUT ${_out}
        COMMAND ${ODFLASH_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/cp932_literals.py ${_in} ${_out}
        DEPENDS ${_in} ${CMAKE_SOURCE_DIR}/cmake/cp932_literals.py
        COMMENT "Encoding the texts of ${_rel} in CP932")
      list(REMOVE_ITEM _src ${_in})
      list(APPEND _src ${_out})
    endif()
  endforeach()
  add_library(${target} STATIC ${_src})
  target_link_libraries(${target} PUBLIC ${ARG_BELOW})
  odflash_layer_view(${target} ${dir})
endfunction()

# The sources whose string literals are user-visible texts.
set(ODFLASH_CP932_SOURCES common/texts.cc app/dialog_templates.cc)
