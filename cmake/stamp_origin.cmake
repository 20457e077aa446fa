# Build step: copies the page script with the configured service origin in place of the default
# one, so the page's shop link follows the build setting. Fails loudly if the literal moved.
file(READ "${IN}" _script)
set(_literal "const SERVICE_ORIGIN = \"https://nimbrel.invalid\";")
string(FIND "${_script}" "${_literal}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${IN} no longer declares ${_literal}")
endif()
string(REPLACE "${_literal}" "const SERVICE_ORIGIN = \"${ORIGIN}\";" _script "${_script}")
file(WRITE "${OUT}" "${_script}")
