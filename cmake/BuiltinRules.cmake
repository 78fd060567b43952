# The built-in rule library (rules/builtin_rules.yaml) compiled into the core as one constant byte
# string. The YAML itself is generated from rules/builtin_rules.table by scripts/gen-rules and
# committed; the build only embeds it, byte for byte.
set(VELMORA_BUILTIN_RULES_YAML ${CMAKE_CURRENT_SOURCE_DIR}/rules/builtin_rules.yaml)
set(VELMORA_BUILTIN_RULES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_rules_data.cpp)

add_custom_command(
  OUTPUT ${VELMORA_BUILTIN_RULES_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VELMORA_BUILTIN_RULES_YAML} -DOUTPUT=${VELMORA_BUILTIN_RULES_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedBuiltinRules.cmake
  DEPENDS ${VELMORA_BUILTIN_RULES_YAML} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedBuiltinRules.cmake
  COMMENT "Embedding the built-in rule library"
  VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_BUILTIN_RULES_CPP})

# The committed YAML must be what the table generates.
if(VELMORA_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME builtin_rules_yaml_up_to_date
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/gen-rules --check)
  endif()
endif()

# Windows lane: the rule file that the Windows program releases under Wine, and its rule_version
# row, checked on the host with sha256sum and sqlite3.
if(VELMORA_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  add_test(NAME velmora_rules_outside_tools
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/rules/outside_tools_wine.sh
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmora_tests_rules>)
  set_tests_properties(velmora_rules_outside_tools PROPERTIES TIMEOUT 600)
endif()
