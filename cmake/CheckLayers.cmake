# Fails when a file under platform/ includes a header of the program (src/) or
# of its window (ui/): the platform sits below both and knows neither; what it
# must call of theirs, they hand it (the report of an uncaught error, a hook).
#   cmake -DROOT=<source tree> -P cmake/CheckLayers.cmake
if(NOT IS_DIRECTORY "${ROOT}/platform")
  message(FATAL_ERROR "no platform folder under ROOT='${ROOT}'")
endif()
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/platform/*")
list(SORT files)
set(found "")
foreach(file IN LISTS files)
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(src|ui)/")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND found "${file}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message("${text}")
  message(FATAL_ERROR "platform/ includes headers of the layers above it")
endif()
