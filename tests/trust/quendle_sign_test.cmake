# Runs quendle-sign on a copy of a real program: sign, verify with and
# without a requirement, re-sign, and refuse a requirement it does not meet.
if(NOT DEV_IS_ANCHOR)
  message(STATUS "skipped: the trust anchor is not the development CA")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(program ${WORK}/program)
file(COPY_FILE /bin/true ${program})

function(run expected_code expected_output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code
                  OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(STRIP "${output}" output)
  if(NOT code EQUAL expected_code OR NOT output STREQUAL expected_output)
    message(FATAL_ERROR "${ARGN}\n  exit ${code}, expected ${expected_code}\n"
                        "  output: ${output}\n  expected: ${expected_output}\n"
                        "  stderr: ${error}")
  endif()
endfunction()

set(sign ${SIGN} sign --cert ${DEV}/signing.pem --key ${DEV}/signing.key)
# Refusals in plain words: what is wrong with the file and what to do.
run(1 "${program} is not signed: it carries no code signature; sign it with quendle-sign sign"
    ${SIGN} verify ${program})
run(0 "" ${sign} --identifier first ${program})
run(0 "" ${sign} --identifier app.example.tool --hardened-runtime ${program})
run(0 "" ${program})
run(0 "{\"identifier\": \"app.example.tool\", \"teamIdentifier\": \"${TEAM}\", \"hardenedRuntime\": true}"
    ${SIGN} verify ${program})
run(0 "{\"identifier\": \"app.example.tool\", \"teamIdentifier\": \"${TEAM}\", \"hardenedRuntime\": true}"
    ${SIGN} verify --requirement
    "(identifier \"app.example.tool\") and anchor apple generic and certificate leaf[subject.OU] = \"${TEAM}\""
    ${program})
run(1 "${program} is validly signed, but does not meet the requirement given with --requirement"
    ${SIGN} verify --requirement "identifier \"first\"" ${program})
run(1 "the --requirement text is not a code requirement this program understands, e.g. identifier \"app.example.tool\""
    ${SIGN} verify --requirement "identifier first" ${program})
run(1 "${WORK}/missing cannot be opened: it does not exist, or you may not read it"
    ${SIGN} verify ${WORK}/missing)
# The platform-style status only for whoever asks for it.
execute_process(COMMAND ${SIGN} verify --debug ${WORK}/missing
                OUTPUT_QUIET ERROR_VARIABLE debug)
if(NOT debug MATCHES "OSStatus -67068")
  message(FATAL_ERROR "verify --debug did not give the status: ${debug}")
endif()
# One byte of the code changed after signing.
file(COPY_FILE ${program} ${WORK}/changed)
execute_process(COMMAND sh -c "printf '\\001' | dd of=${WORK}/changed bs=1 seek=200 conv=notrunc 2>/dev/null")
run(1 "${WORK}/changed has changed since it was signed: its bytes no longer match its signature; sign it again, and do not strip or edit it afterwards"
    ${SIGN} verify ${WORK}/changed)
run(2 "" ${SIGN} sign --identifier x ${program})
file(REMOVE_RECURSE ${WORK})
