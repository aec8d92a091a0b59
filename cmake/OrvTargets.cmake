# Shared settings for the project's libraries and programs.

# A target sees the source tree only through the folders of what it links. Each library publishes
# its own folder under the same relative path ("Platform/Core/...", "Plugins/orvanta-plugin-file/...")
# in a staging folder of the build tree that holds nothing else; a target includes its own staging
# folder and those of the libraries it links. An include of a layer the target does not link (a
# plugin reaching into the GTK backend, the framework into a plugin, the core into the views) fails
# to compile. GTK, GLib and WebKit headers reach only the targets that link them privately.
function(orv_publish_folder target)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_stage ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(_parent ${_stage}/${_rel} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  if(NOT IS_SYMLINK ${_stage}/${_rel})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_stage}/${_rel} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${_stage})
endfunction()

function(orv_library name)
  add_library(${name} STATIC ${ARGN})
  orv_publish_folder(${name})
endfunction()

# A plugin library: its objects register their classes at load time. It is an object library, so
# every program that links it, directly or through another plugin, gets all of its objects and
# therefore all of its registrations; a plugin used without being linked fails at link time.
# Every plugin library is listed in the global property ORV_PLUGIN_LIBRARIES.
function(orv_plugin_library name)
  add_library(${name} OBJECT ${ARGN})
  orv_publish_folder(${name})
  target_link_libraries(${name} PUBLIC orvanta_lib)
  target_precompile_headers(${name} REUSE_FROM orv_platform_core)
  set_property(GLOBAL APPEND PROPERTY ORV_PLUGIN_LIBRARIES ${name})
endfunction()

# Links a library whose objects register themselves at load time (plugin factories) so that no
# registration is dropped: plugin libraries are object libraries and link whole by nature; a static
# library (test support with its own plugins) is linked as a whole archive.
function(orv_link_whole target lib)
  get_target_property(_type ${lib} TYPE)
  if(_type STREQUAL "OBJECT_LIBRARY")
    target_link_libraries(${target} PRIVATE ${lib})
  else()
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endif()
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

# A program that loads plugin libraries (ORVPluginModules): the libraries bind to the program's own
# framework, so the program exports its symbols (-rdynamic) and holds every object of the framework
# and platform libraries, so that each function of the installed headers is there, also those nothing
# in the program calls (the archives linked behind them then add nothing). This keeps one framework in
# the process (one plugin registry) without turning the libraries into shared ones.
function(orv_host_plugin_modules target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:orvanta_lib> $<TARGET_OBJECTS:orv_platform_core>
                                   $<TARGET_OBJECTS:orv_platform_ui>)
endfunction()
