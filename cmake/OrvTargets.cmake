# Shared settings for the project's libraries and programs.
function(orv_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Links a library whose objects register themselves at load time (plugin factories):
# the whole archive is kept so that no registration is dropped by the linker.
function(orv_link_whole target lib)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()
