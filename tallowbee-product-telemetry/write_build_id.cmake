# Writes the build identifier source: the given override, else the checkout's commit id, else
# forty zeros. The file is rewritten only when the text changes, so an unchanged commit
# recompiles nothing.
set(id "${OVERRIDE}")
if(id STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT id MATCHES "^[0-9a-f]+$")
  set(id "")
endif()
string(LENGTH "${id}" length)
if(NOT length EQUAL 40)
  set(id "0000000000000000000000000000000000000000")
endif()
set(text "#include \"tallowbee/product_telemetry/runtime_context.h\"\n\nnamespace tallowbee::product_telemetry {\n\nstd::string_view build_identifier() { return \"${id}\"; }\n\n}  // namespace tallowbee::product_telemetry\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
