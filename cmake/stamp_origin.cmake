# Build step: joins the page script's parts (file-name order, as the browser tests do) and puts
# the configured service origin in place of the default one, so the page's shop link follows the
# build setting. Fails loudly if the literal moved.
file(GLOB _parts "${PARTS_DIR}/*.js")
list(SORT _parts)
set(_script "")
foreach(_part ${_parts})
  file(READ "${_part}" _text)
  string(APPEND _script "${_text}\n")
endforeach()
set(_literal "const SERVICE_ORIGIN = \"https://nimbrel.invalid\";")
string(FIND "${_script}" "${_literal}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${PARTS_DIR} no longer declares ${_literal}")
endif()
string(REPLACE "${_literal}" "const SERVICE_ORIGIN = \"${ORIGIN}\";" _script "${_script}")
file(WRITE "${OUT}" "${_script}")
