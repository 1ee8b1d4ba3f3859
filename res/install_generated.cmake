# Run by `cmake --install`: writes the files that name the installed demo directory -- the demo
# play list, whose first line is the song directory, and the manual pages -- below DESTDIR.
function(vaq_installed_path relative out)
  if(IS_ABSOLUTE "${relative}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

vaq_installed_path("${VAQ_INSTALL_DEMO_DIR}" demo_dir)
vaq_installed_path("${VAQ_INSTALL_MANDIR}" man_dir)
set(VAQ_DEMO_DIR "${demo_dir}")

function(vaq_write_installed path content)
  set(target "$ENV{DESTDIR}${path}")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${content}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The built list names the build tree's directory on its first line; the rest are the songs.
file(STRINGS "${VAQ_BUILT_DEMO_LIST}" entries)
list(POP_FRONT entries)
list(JOIN entries "\n" songs)
vaq_write_installed("${demo_dir}/demo.vlq" "${demo_dir}/\n${songs}\n")

foreach(page IN LISTS VAQ_MAN_SOURCES)
  get_filename_component(name "${page}" NAME)
  file(READ "${page}" text)
  string(CONFIGURE "${text}" text @ONLY)
  vaq_write_installed("${man_dir}/man1/${name}" "${text}")
endforeach()
