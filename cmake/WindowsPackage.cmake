# The Windows programs carry a manifest (UTF-8 file names, long paths), and
# go out as one zip: both programs, the mapper script, the README and the
# licence.
set(n64_windows_resource ${CMAKE_SOURCE_DIR}/resources/windows/program.rc)
target_sources(n64dump PRIVATE ${n64_windows_resource})
target_sources(n64driver PRIVATE ${n64_windows_resource})
set_target_properties(n64driver PROPERTIES WIN32_EXECUTABLE ON)

set(n64_zip_name n64driver-${PROJECT_VERSION}-windows-x64)
set(n64_zip_folder ${CMAKE_BINARY_DIR}/${n64_zip_name})
set(n64_zip ${CMAKE_BINARY_DIR}/${n64_zip_name}.zip)
add_custom_command(OUTPUT ${n64_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${n64_zip_folder} ${n64_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${n64_zip_folder}/mapper
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:n64dump> $<TARGET_FILE:n64driver> ${n64_zip_folder}
  COMMAND ${CMAKE_STRIP} ${n64_zip_folder}/n64dump.exe ${n64_zip_folder}/n64driver.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/mapper/n64.nut ${n64_zip_folder}/mapper
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/windows/README.txt ${CMAKE_SOURCE_DIR}/LICENSE
          ${CMAKE_SOURCE_DIR}/NOTICE ${n64_zip_folder}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${n64_zip} --format=zip ${n64_zip_name}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS n64dump n64driver ${CMAKE_SOURCE_DIR}/mapper/n64.nut ${CMAKE_SOURCE_DIR}/resources/windows/README.txt
  COMMENT "Packing ${n64_zip_name}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${n64_zip})
