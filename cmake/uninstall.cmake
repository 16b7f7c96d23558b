# Undoes an install: removes each path that the install recorded in MANIFEST
# (install_manifest.txt, one path a line, blanks and all), under $DESTDIR as
# the install was, and says what it removed. A recorded path that is gone
# already is reported and is not a failure, so a second run is safe; nothing
# that is not recorded is touched, the directories the files were in
# included.
#   cmake -DMANIFEST=BUILD_DIR/install_manifest.txt -P uninstall.cmake
# The build's `uninstall` target runs it so.
if(NOT DEFINED MANIFEST)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=BUILD_DIR/install_manifest.txt -P uninstall.cmake")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing has been installed from this build")
endif()

# Taken apart at each line end by hand, never as a CMake list: a path may hold
# anything a list would split or bracket, such as ";" or "[".
file(READ "${MANIFEST}" recorded)
set(failures 0)
while(NOT recorded STREQUAL "")
  string(FIND "${recorded}" "\n" line_end)
  if(line_end EQUAL -1)
    set(path "${recorded}")
    set(recorded "")
  else()
    string(SUBSTRING "${recorded}" 0 ${line_end} path)
    math(EXPR next "${line_end} + 1")
    string(SUBSTRING "${recorded}" ${next} -1 recorded)
  endif()
  if(path STREQUAL "")
    continue()
  endif()
  set(installed "$ENV{DESTDIR}${path}")
  if(NOT IS_SYMLINK "${installed}" AND NOT EXISTS "${installed}")
    message(STATUS "Already gone: ${installed}")
  elseif(IS_DIRECTORY "${installed}" AND NOT IS_SYMLINK "${installed}")
    # The install wrote a file there; a directory is someone else's.
    message(STATUS "Left as it is, a directory now: ${installed}")
    math(EXPR failures "${failures} + 1")
  else()
    file(REMOVE "${installed}")
    if(IS_SYMLINK "${installed}" OR EXISTS "${installed}")
      message(STATUS "Could not remove: ${installed}")
      math(EXPR failures "${failures} + 1")
    else()
      message(STATUS "Removed: ${installed}")
    endif()
  endif()
endwhile()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} recorded path(s) could not be removed; uninstalling "
                      "needs the same rights as installing there")
endif()
