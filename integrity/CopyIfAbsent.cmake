# cmake -DFROM=template -DTO=database -P CopyIfAbsent.cmake: puts a copy of the template in place
# when no database is there yet (0600: the database is its owner's only); an existing database
# is never touched.
if(NOT EXISTS "${TO}" AND NOT IS_SYMLINK "${TO}")
    file(COPY_FILE "${FROM}" "${TO}")
    file(CHMOD "${TO}" PERMISSIONS OWNER_READ OWNER_WRITE)
    message(STATUS "Installed ${TO} from the template")
endif()
