# Install rules: the programs, the agent client module, the man pages, the
# agent's systemd user units and the system-wide native-messaging manifests.
#
#   <prefix>/lib/quendle/        quendle-native-host, its agent client module
#                                and recognition worker (looked up beside the
#                                host), quendle-agent
#   <prefix>/bin/                quendle-tool, quendle-sign
#   <prefix>/share/man/man1/     a page per program
#   <prefix>/lib/systemd/user/   <serviceName>.socket and .service
#   the folders of NativeMessagingFolders.cmake: <host name>.json
#
# The units and manifests name installed paths, so they are written at
# install time (`cmake --install --prefix` may move the tree); everything
# else in them is fixed when the build is configured.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/NativeMessagingFolders.cmake)

set(QUENDLE_INSTALL_PRIVATEDIR "lib/quendle" CACHE STRING
    "Folder, under the prefix, of the host, its module and worker, and the agent")
set(QUENDLE_INSTALL_USERUNITDIR "lib/systemd/user" CACHE STRING
    "Folder, under the prefix, of the systemd user units")
option(QUENDLE_INSTALL_SYSTEM_MANIFESTS
       "Install the browsers' system-wide native-messaging manifests" ON)

# The same rule as quendle::host::NativeHostName: lower case, only
# [a-z0-9_.], no empty dot-separated parts.
string(TOLOWER "${QUENDLE_APP_BUNDLE_IDENTIFIER}" _name)
string(REGEX REPLACE "[^a-z0-9_.]" "_" _name "${_name}")
string(REGEX REPLACE "\\.\\.+" "." _name "${_name}")
string(REGEX REPLACE "^\\.|\\.$" "" _name "${_name}")
if(_name STREQUAL "")
  set(_name "native_host")
endif()
set(QUENDLE_HOST_NAME "${_name}")
set(QUENDLE_HOST_DESCRIPTION
    "Quendle translator: updater bridge and printed-text recognition")
set(QUENDLE_SERVICE_NAME
    "${QUENDLE_TEAM_IDENTIFIER}.${QUENDLE_APP_BUNDLE_IDENTIFIER}.updater")

# The host's module and worker, opened or started from beside it when a
# message first needs them.
install(TARGETS quendle-native-host quendle-agent quendle-ocr-worker
        RUNTIME DESTINATION ${QUENDLE_INSTALL_PRIVATEDIR})
install(TARGETS quendle_agent_client
        LIBRARY DESTINATION ${QUENDLE_INSTALL_PRIVATEDIR})
install(TARGETS quendle-tool quendle-sign
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The agent's file is signed after it is linked, and the signature covers
# every byte: the build keeps the installed RPATH (none) so that install
# never rewrites the file.
set_target_properties(quendle-agent PROPERTIES BUILD_WITH_INSTALL_RPATH ON)

install(FILES ${PROJECT_SOURCE_DIR}/man/quendle-native-host.1
              ${PROJECT_SOURCE_DIR}/man/quendle-agent.1
              ${PROJECT_SOURCE_DIR}/man/quendle-ocr-worker.1
              ${PROJECT_SOURCE_DIR}/man/quendle-tool.1
              ${PROJECT_SOURCE_DIR}/man/quendle-sign.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Templates with the build settings filled in and the installed paths left
# as @...@ for install time.
set(_templates ${PROJECT_BINARY_DIR}/install-templates)
set(QUENDLE_INSTALLED_HOST "@QUENDLE_INSTALLED_HOST@")
set(QUENDLE_INSTALLED_AGENT "@QUENDLE_INSTALLED_AGENT@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/agent.socket.in
               ${_templates}/${QUENDLE_SERVICE_NAME}.socket @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/agent.service.in
               ${_templates}/${QUENDLE_SERVICE_NAME}.service @ONLY)
# Every generated file as "template|destination folder"; a relative folder
# is under the prefix.
set(_generated
  "${_templates}/${QUENDLE_SERVICE_NAME}.socket|${QUENDLE_INSTALL_USERUNITDIR}"
  "${_templates}/${QUENDLE_SERVICE_NAME}.service|${QUENDLE_INSTALL_USERUNITDIR}")

foreach(_kind chromium firefox)
  if(_kind STREQUAL "chromium")
    set(QUENDLE_ALLOW_KEY allowed_origins)
    list(TRANSFORM QUENDLE_CHROMIUM_EXTENSION_IDS
         REPLACE "(.+)" "\"chrome-extension://\\1/\"" OUTPUT_VARIABLE _allowed)
  else()
    set(QUENDLE_ALLOW_KEY allowed_extensions)
    list(TRANSFORM QUENDLE_FIREFOX_EXTENSION_IDS
         REPLACE "(.+)" "\"\\1\"" OUTPUT_VARIABLE _allowed)
  endif()
  list(JOIN _allowed ", " QUENDLE_ALLOWED_JSON)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/manifest.json.in
                 ${_templates}/${_kind}/${QUENDLE_HOST_NAME}.json @ONLY)
endforeach()

if(QUENDLE_INSTALL_SYSTEM_MANIFESTS)
  set(_folders)
  foreach(_entry IN LISTS QUENDLE_SYSTEM_MANIFEST_FOLDERS)
    string(REGEX MATCH "^([a-z]+)=(.+)$" _match "${_entry}")
    set(_browser "${CMAKE_MATCH_1}")
    set(_folder "${CMAKE_MATCH_2}")
    if(_folder IN_LIST _folders)
      continue()
    endif()
    list(APPEND _folders "${_folder}")
    set(_kind chromium)
    if(_browser STREQUAL "firefox")
      set(_kind firefox)
    endif()
    list(APPEND _generated
         "${_templates}/${_kind}/${QUENDLE_HOST_NAME}.json|${_folder}")
  endforeach()
endif()

# Written with file(CONFIGURE) straight into the tree (DESTDIR honoured) and
# recorded in the install manifest, as install(FILES) would.
install(CODE "
  set(QUENDLE_INSTALLED_HOST
      \"\${CMAKE_INSTALL_PREFIX}/${QUENDLE_INSTALL_PRIVATEDIR}/quendle-native-host\")
  set(QUENDLE_INSTALLED_AGENT
      \"\${CMAKE_INSTALL_PREFIX}/${QUENDLE_INSTALL_PRIVATEDIR}/quendle-agent\")
  set(_generated \"${_generated}\")
  foreach(_entry IN LISTS _generated)
    string(REPLACE \"|\" \";\" _pair \"\${_entry}\")
    list(GET _pair 0 _template)
    list(GET _pair 1 _folder)
    if(NOT IS_ABSOLUTE \"\${_folder}\")
      set(_folder \"\${CMAKE_INSTALL_PREFIX}/\${_folder}\")
    endif()
    get_filename_component(_name \"\${_template}\" NAME)
    set(_file \"\${_folder}/\${_name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_file}\")
    file(READ \"\${_template}\" _text)
    file(CONFIGURE OUTPUT \"\$ENV{DESTDIR}\${_file}\" CONTENT \"\${_text}\" @ONLY)
    file(CHMOD \"\$ENV{DESTDIR}\${_file}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_file}\")
  endforeach()
")
