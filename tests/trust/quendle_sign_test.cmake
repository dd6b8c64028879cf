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
run(1 "SecStaticCodeCheckValidity failed with OSStatus -67062"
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
run(1 "SecStaticCodeCheckValidity failed with OSStatus -67050"
    ${SIGN} verify --requirement "identifier \"first\"" ${program})
run(1 "code requirement could not be compiled"
    ${SIGN} verify --requirement "identifier first" ${program})
run(1 "SecStaticCodeCreateWithPath failed with OSStatus -67068"
    ${SIGN} verify ${WORK}/missing)
run(2 "" ${SIGN} sign --identifier x ${program})
file(REMOVE_RECURSE ${WORK})
