# The Windows program odflash.exe: the launcher (WinMain), the resources (dialog templates,
# icon, version information, manifest) and the core, linked statically into one GUI
# executable that needs only system DLLs. With the win32 thread model (the `win32`
# preset) it also loads on Windows 9x; scripts/check-win98-imports.sh checks that.
enable_language(RC)

set(ODFLASH_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(ODFLASH_VERSION ${PROJECT_VERSION})
set(ODFLASH_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(ODFLASH_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(ODFLASH_VERSION_PATCH ${PROJECT_VERSION_PATCH})

# The resource script is kept in UTF-8 and handed to the resource compiler as CP932, the
# code page it declares, so that the Japanese template's texts reach it byte for byte.
configure_file(${ODFLASH_RESOURCE_DIR}/odflash.rc.in ${CMAKE_CURRENT_BINARY_DIR}/odflash.utf8.rc
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/odflash.rc
  COMMAND iconv -f UTF-8 -t CP932 -o ${CMAKE_CURRENT_BINARY_DIR}/odflash.rc
          ${CMAKE_CURRENT_BINARY_DIR}/odflash.utf8.rc
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/odflash.utf8.rc
  COMMENT "Converting the resource script to CP932"
  VERBATIM)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/odflash.rc PROPERTIES
  OBJECT_DEPENDS "${ODFLASH_RESOURCE_DIR}/odflash.ico;${ODFLASH_RESOURCE_DIR}/odflash.manifest")

# An object library, so that the resource tests can link the same templates.
add_library(odflash_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/odflash.rc)

# The launcher's options and the emulated machine (--emulate) behave as the Linux
# launcher's do.
if(TARGET odflash_emulator AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/program_entry.h)
  add_executable(odflash WIN32 main_win32.cc
                 $<TARGET_OBJECTS:odflash_resources>)
  target_link_libraries(odflash PRIVATE odflash_core odflash_emulator)
  target_include_directories(odflash PRIVATE ${CMAKE_SOURCE_DIR})
  # Beside the build's other programs, where the scripts look for it.
  set_target_properties(odflash PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
