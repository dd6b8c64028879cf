# Code signing for the build.
#
# At configure time this makes a throw-away development CA and a signing
# certificate whose subject OU is QUENDLE_TEAM_IDENTIFIER, in dev-signing/ of
# the build folder (ca.pem, ca.key, signing.pem, signing.key). The keys never
# leave the build tree. The trust anchor compiled into the program is
# QUENDLE_TRUST_ANCHOR_PEM, or the development CA when that is empty.
#
# A maker signs with its own identity instead: QUENDLE_SIGNING_CERT_PEM and
# QUENDLE_SIGNING_KEY_PEM (and QUENDLE_SIGNING_CHAIN_PEM for intermediate
# certificates) name files outside the source tree; the key is read when a
# program is signed and is never copied into the build tree or installed.
# The certificate must chain to the trust anchor.
#
# quendle_sign_executable(<target> IDENTIFIER <id> [HARDENED_RUNTIME]
# [DEVELOPMENT_ONLY]) signs a program after every build with that
# certificate, or the development one. DEVELOPMENT_ONLY is for programs of
# the tests, which clients of the build tree must trust and an installed
# client never: they are signed only with the development certificate, and
# only while the development CA is the trust anchor; a build with a maker's
# key or anchor leaves them unsigned.

set(QUENDLE_DEV_SIGNING_DIR ${PROJECT_BINARY_DIR}/dev-signing)

function(_quendle_openssl)
  execute_process(COMMAND ${QUENDLE_OPENSSL} ${ARGN}
                  WORKING_DIRECTORY ${QUENDLE_DEV_SIGNING_DIR}
                  RESULT_VARIABLE _result OUTPUT_QUIET ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed: ${_error}")
  endif()
endfunction()

function(_quendle_make_dev_signing)
  set(dir ${QUENDLE_DEV_SIGNING_DIR})
  find_program(QUENDLE_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${dir})
  set(curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  if(NOT EXISTS ${dir}/ca.pem OR NOT EXISTS ${dir}/ca.key)
    _quendle_openssl(req -x509 ${curve} -sha256 -days 3650
      -keyout ca.key -out ca.pem
      -subj "/O=Quendle Development/CN=Quendle Development CA"
      -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign")
    file(REMOVE ${dir}/signing.pem ${dir}/signing.key)
  endif()
  # The signing certificate names the team; make a new one when the team
  # setting changes.
  set(team_stamp ${dir}/signing.team)
  set(stamped_team "")
  if(EXISTS ${team_stamp})
    file(READ ${team_stamp} stamped_team)
  endif()
  if(NOT EXISTS ${dir}/signing.pem OR NOT EXISTS ${dir}/signing.key
     OR NOT stamped_team STREQUAL QUENDLE_TEAM_IDENTIFIER)
    file(WRITE ${dir}/signing.ext
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\n"
      "extendedKeyUsage=critical,codeSigning\n"
      "subjectKeyIdentifier=hash\n"
      "authorityKeyIdentifier=keyid\n")
    _quendle_openssl(req -new ${curve} -keyout signing.key -out signing.csr
      -subj "/O=Quendle Development/OU=${QUENDLE_TEAM_IDENTIFIER}/CN=Quendle Development Signing")
    _quendle_openssl(x509 -req -in signing.csr -CA ca.pem -CAkey ca.key
      -CAcreateserial -sha256 -days 3650 -extfile signing.ext
      -out signing.pem)
    file(REMOVE ${dir}/signing.csr ${dir}/signing.ext)
    file(WRITE ${team_stamp} "${QUENDLE_TEAM_IDENTIFIER}")
  endif()
  file(CHMOD ${dir}/ca.key ${dir}/signing.key
       PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

_quendle_make_dev_signing()

if(QUENDLE_TRUST_ANCHOR_PEM)
  set(QUENDLE_TRUST_ANCHOR_FILE ${QUENDLE_TRUST_ANCHOR_PEM})
  set(QUENDLE_DEV_CA_IS_ANCHOR OFF)
else()
  set(QUENDLE_TRUST_ANCHOR_FILE ${QUENDLE_DEV_SIGNING_DIR}/ca.pem)
  set(QUENDLE_DEV_CA_IS_ANCHOR ON)
endif()
if(NOT EXISTS ${QUENDLE_TRUST_ANCHOR_FILE})
  message(FATAL_ERROR "trust anchor ${QUENDLE_TRUST_ANCHOR_FILE} not found")
endif()
file(STRINGS ${QUENDLE_TRUST_ANCHOR_FILE} _anchor_begins
     REGEX "^-----BEGIN CERTIFICATE-----")
list(LENGTH _anchor_begins _anchor_count)
if(NOT _anchor_count EQUAL 1)
  message(FATAL_ERROR
          "${QUENDLE_TRUST_ANCHOR_FILE} must hold exactly one certificate")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUENDLE_TRUST_ANCHOR_FILE})

set(QUENDLE_SIGNING_CERT_PEM "" CACHE FILEPATH
    "Certificate that signs the agent (empty: the development certificate)")
set(QUENDLE_SIGNING_KEY_PEM "" CACHE FILEPATH
    "Private key of QUENDLE_SIGNING_CERT_PEM")
set(QUENDLE_SIGNING_CHAIN_PEM "" CACHE FILEPATH
    "Intermediate certificates from the signing certificate to the anchor")
if(QUENDLE_SIGNING_CERT_PEM OR QUENDLE_SIGNING_KEY_PEM)
  if(NOT QUENDLE_SIGNING_CERT_PEM OR NOT QUENDLE_SIGNING_KEY_PEM)
    message(FATAL_ERROR "QUENDLE_SIGNING_CERT_PEM and QUENDLE_SIGNING_KEY_PEM "
                        "are set together")
  endif()
  foreach(_file ${QUENDLE_SIGNING_CERT_PEM} ${QUENDLE_SIGNING_KEY_PEM}
                ${QUENDLE_SIGNING_CHAIN_PEM})
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "signing file ${_file} not found")
    endif()
  endforeach()
  set(QUENDLE_SIGNING_CERT_FILE ${QUENDLE_SIGNING_CERT_PEM})
  set(QUENDLE_SIGNING_KEY_FILE ${QUENDLE_SIGNING_KEY_PEM})
  set(QUENDLE_SIGNING_CHAIN_FILE ${QUENDLE_SIGNING_CHAIN_PEM})
  # A signature that does not chain to the compiled-in anchor would be
  # refused by every client; say so now rather than at the first ping.
  set(_untrusted)
  if(QUENDLE_SIGNING_CHAIN_PEM)
    set(_untrusted -untrusted ${QUENDLE_SIGNING_CHAIN_PEM})
  endif()
  execute_process(COMMAND ${QUENDLE_OPENSSL} verify
                          -CAfile ${QUENDLE_TRUST_ANCHOR_FILE} ${_untrusted}
                          ${QUENDLE_SIGNING_CERT_PEM}
                  RESULT_VARIABLE _chained OUTPUT_QUIET ERROR_VARIABLE _error)
  if(NOT _chained EQUAL 0)
    message(FATAL_ERROR "${QUENDLE_SIGNING_CERT_PEM} does not chain to the "
                        "trust anchor ${QUENDLE_TRUST_ANCHOR_FILE}: ${_error}")
  endif()
else()
  set(QUENDLE_SIGNING_CERT_FILE ${QUENDLE_DEV_SIGNING_DIR}/signing.pem)
  set(QUENDLE_SIGNING_KEY_FILE ${QUENDLE_DEV_SIGNING_DIR}/signing.key)
  set(QUENDLE_SIGNING_CHAIN_FILE "")
  if(NOT QUENDLE_DEV_CA_IS_ANCHOR)
    message(WARNING "QUENDLE_TRUST_ANCHOR_PEM is set but the agent is signed "
                    "with the development certificate, which clients built "
                    "with that anchor refuse: set QUENDLE_SIGNING_CERT_PEM "
                    "and QUENDLE_SIGNING_KEY_PEM")
  endif()
endif()

function(quendle_sign_executable target)
  cmake_parse_arguments(ARG "HARDENED_RUNTIME;DEVELOPMENT_ONLY" "IDENTIFIER"
                        "" ${ARGN})
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "quendle_sign_executable(${target}) needs IDENTIFIER")
  endif()
  # The fuzz build has no tools, and nothing in it needs to be trusted.
  if(QUENDLE_FUZZ)
    return()
  endif()
  set(cert ${QUENDLE_SIGNING_CERT_FILE})
  set(key ${QUENDLE_SIGNING_KEY_FILE})
  set(chain ${QUENDLE_SIGNING_CHAIN_FILE})
  if(ARG_DEVELOPMENT_ONLY)
    if(QUENDLE_SIGNING_KEY_PEM OR NOT QUENDLE_DEV_CA_IS_ANCHOR)
      message(STATUS "${target} is left unsigned: this build signs with a "
                     "maker's key or trusts a maker's anchor")
      return()
    endif()
    set(cert ${QUENDLE_DEV_SIGNING_DIR}/signing.pem)
    set(key ${QUENDLE_DEV_SIGNING_DIR}/signing.key)
    set(chain "")
  endif()
  set(options)
  if(ARG_HARDENED_RUNTIME)
    list(APPEND options --hardened-runtime)
  endif()
  if(chain)
    list(APPEND options --chain ${chain})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:quendle-sign> sign --identifier ${ARG_IDENTIFIER}
            ${options} --cert ${cert} --key ${key}
            $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${ARG_IDENTIFIER}"
    VERBATIM)
  add_dependencies(${target} quendle-sign)
  # A new certificate relinks the program, which signs it again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${cert} ${key})
endfunction()
