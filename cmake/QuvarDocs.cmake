# Writes what the built program says about itself, for installing: its man pages into
# OUT_DIR/man1 and its completion scripts under the names each shell looks for,
# OUT_DIR/completions/{bash/quvar, zsh/_quvar, fish/quvar.fish}.
#   cmake -DQUVAR=<program> -DOUT_DIR=<dir> -P QuvarDocs.cmake
foreach(var QUVAR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QuvarDocs.cmake needs -D${var}=...")
  endif()
endforeach()

# A command dropped from the program must not leave its old page behind.
file(REMOVE_RECURSE "${OUT_DIR}/man1" "${OUT_DIR}/completions")
execute_process(COMMAND "${QUVAR}" man --out "${OUT_DIR}/man1"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quvar man failed (${status}): ${error}")
endif()

foreach(pair "bash;quvar" "zsh;_quvar" "fish;quvar.fish")
  list(GET pair 0 shell)
  list(GET pair 1 name)
  file(MAKE_DIRECTORY "${OUT_DIR}/completions/${shell}")
  execute_process(COMMAND "${QUVAR}" completions ${shell}
                  OUTPUT_FILE "${OUT_DIR}/completions/${shell}/${name}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "quvar completions ${shell} failed (${status}): ${error}")
  endif()
endforeach()
file(TOUCH "${OUT_DIR}/stamp")
