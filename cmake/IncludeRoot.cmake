# seat_include_root(target name [folder])
# Makes <name/Header.h> reach `folder` (default: the current source folder),
# and nothing else: the target's include root is a directory of the build
# tree that holds one link, `name`, to the folder. A target sees only its own
# folder and those of the libraries it links, so an include of a layer above
# does not compile.
function(seat_include_root target name)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
