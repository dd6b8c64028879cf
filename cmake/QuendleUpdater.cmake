# What the updater agent updates: the Debian packages of the app, fixed at
# build time and compiled into the signed agent, and the system group whose
# members may install their trusted updates through PackageKit (the polkit
# rule installed below says so).
#
#   QUENDLE_UPDATER_PACKAGES  the packages, the app's own first: its
#                             versions are the ones the agent reports
#   QUENDLE_UPDATER_GROUP     the group the package creates
set(QUENDLE_UPDATER_PACKAGES "quendle-bridge" CACHE STRING
    "Debian packages the updater agent keeps current, the app's first (a list)")
set(QUENDLE_UPDATER_GROUP "quendle-updater" CACHE STRING
    "System group whose members may install the packages' trusted updates")

if(QUENDLE_UPDATER_PACKAGES STREQUAL "")
  message(FATAL_ERROR "QUENDLE_UPDATER_PACKAGES names no package")
endif()
# Debian's rule for package names; it also keeps the names safe to place
# in the C++ header and the polkit rule below.
foreach(_package IN LISTS QUENDLE_UPDATER_PACKAGES)
  if(NOT _package MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "'${_package}' in QUENDLE_UPDATER_PACKAGES is not a Debian package name")
  endif()
endforeach()
if(NOT QUENDLE_UPDATER_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "QUENDLE_UPDATER_GROUP '${QUENDLE_UPDATER_GROUP}' is not a group name")
endif()

list(TRANSFORM QUENDLE_UPDATER_PACKAGES REPLACE "(.+)" "\"\\1\""
     OUTPUT_VARIABLE _quoted)
list(JOIN _quoted ", " QUENDLE_UPDATER_PACKAGES_CXX)
list(JOIN _quoted ", " QUENDLE_UPDATER_PACKAGES_JS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/updater_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/updater_settings.h @ONLY)

# The polkit rule, read by polkitd from the vendor folder.
set(QUENDLE_UPDATER_RULE
    ${PROJECT_BINARY_DIR}/install-templates/60-${QUENDLE_UPDATER_GROUP}.rules)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/updater.rules.in
               ${QUENDLE_UPDATER_RULE} @ONLY)
if(NOT QUENDLE_FUZZ)
  include(GNUInstallDirs)
  install(FILES ${QUENDLE_UPDATER_RULE}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d)
endif()
