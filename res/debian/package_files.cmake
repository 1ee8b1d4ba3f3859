# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): what Debian's
# policy asks of a package beyond the installed tree. The manual pages compressed, and the
# changelog and copyright in the package's documentation folder, all with fixed timestamps
# (gzip -n) so that the same tree gives the same package.
find_program(VAQ_GZIP gzip REQUIRED)
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND ${VAQ_GZIP} -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB share LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/share")
list(GET share 0 share)
set(doc "${share}/doc/vaqplay")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_VAQ_DEBIAN_DIR}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
configure_file("${CPACK_VAQ_DEBIAN_DIR}/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND ${VAQ_GZIP} -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
