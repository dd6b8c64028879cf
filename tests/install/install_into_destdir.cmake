# cmake -DROOT=DIR -DBUILD=BUILD_DIR -P install_into_destdir.cmake
# Installs the build into an empty DIR as the package does (prefix /usr).
file(REMOVE_RECURSE ${ROOT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT}
          ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${ROOT} failed (${result})")
endif()
