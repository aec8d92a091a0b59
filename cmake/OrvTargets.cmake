# Shared settings for the project's libraries and programs.
function(orv_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A plugin library: its objects register their classes at load time, so programs link it whole.
# Every plugin library is listed in the global property ORV_PLUGIN_LIBRARIES.
function(orv_plugin_library name)
  orv_library(${name} ${ARGN})
  target_link_libraries(${name} PUBLIC orvanta_lib)
  target_precompile_headers(${name} REUSE_FROM orv_platform_core)
  set_property(GLOBAL APPEND PROPERTY ORV_PLUGIN_LIBRARIES ${name})
endfunction()

# Links a library whose objects register themselves at load time (plugin factories):
# the whole archive is kept so that no registration is dropped by the linker. Where the library also
# comes in as a plain dependency of another one (the file transfer plugin links the file plugin), the
# override keeps it whole there too; link it after the library that depends on it, so that it stands
# on the link line once (twice whole would define every symbol twice).
function(orv_link_whole target lib)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
macro(orv_add_subfolders)
  file(GLOB _orv_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _orv_children)
  foreach(_orv_child ${_orv_children})
    get_filename_component(_orv_dir ${_orv_child} DIRECTORY)
    add_subdirectory(${_orv_dir})
  endforeach()
endmacro()
