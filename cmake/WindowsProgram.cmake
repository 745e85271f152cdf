# kavrolt.exe: its entry, the logic, the Win32 platform and the resources with the three tools.
set(KAVROLT_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The tools are built here too; a tool that has no target yet is embedded as
# a placeholder file, and the configure output says so.
function(kavrolt_tool_resource id target placeholder out_var)
  if(TARGET ${target})
    # OBJECT_DEPENDS takes no generator expressions (CMake < 3.27), so the
    # tool is copied to a fixed path that the resource object can depend on.
    set(copy "${CMAKE_BINARY_DIR}/tool-resources/${id}.bin")
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${copy}
      DEPENDS ${target} VERBATIM)
    set(${out_var} "${copy}" PARENT_SCOPE)
    set(KAVROLT_TOOL_TARGETS ${KAVROLT_TOOL_TARGETS} ${target} PARENT_SCOPE)
  else()
    message(WARNING "resource ${id}: PLACEHOLDER embedded for ${target} (res/placeholders/${placeholder})")
    set(${out_var} "${CMAKE_SOURCE_DIR}/res/placeholders/${placeholder}" PARENT_SCOPE)
  endif()
endfunction()

set(KAVROLT_TOOL_TARGETS "")
kavrolt_tool_resource(101 filedisk filedisk.exe.placeholder KAVROLT_RES_101)
kavrolt_tool_resource(102 filedisk_sys filedisk.sys.placeholder KAVROLT_RES_102)
kavrolt_tool_resource(103 BootExtract BootExtract.exe.placeholder KAVROLT_RES_103)

file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tools.rc CONTENT
"101 CUSTOM \"${KAVROLT_RES_101}\"
102 CUSTOM \"${KAVROLT_RES_102}\"
103 CUSTOM \"${KAVROLT_RES_103}\"
")

# The Win32 platform, built once: kavrolt.exe and the Wine test programs that
# run the program's own procedures link it.
file(GLOB KAVROLT_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
add_library(kavrolt_win32 STATIC ${KAVROLT_WIN32_SOURCES})
target_include_directories(kavrolt_win32 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(kavrolt_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(kavrolt_win32 PUBLIC kavrolt_platform ole32 oleaut32 uuid shell32 comdlg32 comctl32 advapi32
  wbemuuid)
kavrolt_warnings(kavrolt_win32)

add_executable(kavrolt WIN32 app/kavrolt.cpp res/kavrolt.rc ${CMAKE_BINARY_DIR}/tools.rc
  ${KAVROLT_RES_101} ${KAVROLT_RES_102} ${KAVROLT_RES_103})
configure_file(${CMAKE_SOURCE_DIR}/res/kavrolt_version.h.in ${CMAKE_BINARY_DIR}/generated/kavrolt_version.h @ONLY)
target_include_directories(kavrolt PRIVATE ${CMAKE_BINARY_DIR}/generated)
# windres reads these at its own pace: a changed manifest or icon must rebuild the resources.
set_source_files_properties(res/kavrolt.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/kavrolt.manifest;${CMAKE_SOURCE_DIR}/res/kavrolt.ico")
target_link_options(kavrolt PRIVATE -municode ${KAVROLT_STATIC_RUNTIME})
# The logic calls the platform functions that kavrolt_win32 supplies: it comes first.
target_link_libraries(kavrolt PRIVATE kavrolt_logic kavrolt_win32)
kavrolt_warnings(kavrolt)
if(KAVROLT_TOOL_TARGETS)
  add_dependencies(kavrolt ${KAVROLT_TOOL_TARGETS})
  set_source_files_properties(${CMAKE_BINARY_DIR}/tools.rc PROPERTIES
    OBJECT_DEPENDS "${KAVROLT_RES_101};${KAVROLT_RES_102};${KAVROLT_RES_103}")
endif()
