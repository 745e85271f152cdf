# Fails when a layer includes a header of a layer above it: platform/ includes
# nothing of the program (src/) or of its window (ui/), and src/ nothing of
# ui/. What a lower layer must call of a higher one, the higher one hands it
# (the report of an uncaught error, a hook, the window that owns a copy).
#   cmake -DROOT=<source tree> -P cmake/CheckLayers.cmake
if(NOT IS_DIRECTORY "${ROOT}/platform")
  message(FATAL_ERROR "no platform folder under ROOT='${ROOT}'")
endif()
set(found "")
# Each layer, and the layers above it that it must not include.
foreach(rule IN ITEMS "platform:src|ui" "src:ui")
  string(REPLACE ":" ";" rule "${rule}")
  list(GET rule 0 layer)
  list(GET rule 1 above)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${layer}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${above})/")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      list(APPEND found "${file}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message("${text}")
  message(FATAL_ERROR "a layer includes headers of the layers above it")
endif()
