foreach(name data_cipher_test text_codec_test settings_test site_config_test drive_list_test
             http_client_test interpreter_processes_test video_probe_test timers_test
             program_runner_test folder_lock_test)
  quenda_test(${name} quenda_platform quenda_test_base)
endforeach()

# Another running copy of the program's interpreter facility, for the tests
# that watch two copies side by side.
add_executable(interpreter-owner helpers/interpreter_owner.cpp)
quenda_configure(interpreter-owner)
quenda_sees(interpreter-owner platform)
target_link_libraries(interpreter-owner PRIVATE quenda_platform)
target_compile_definitions(interpreter_processes_test PRIVATE
  QUENDA_INTERPRETER_OWNER="$<TARGET_FILE:interpreter-owner>")
add_dependencies(interpreter_processes_test interpreter-owner)

quenda_test(quenda_siteini_tool_test quenda_platform quenda_test_base)
add_dependencies(quenda_siteini_tool_test quenda-siteini)

# The end requests of the system, watched in a process of the test's own.
quenda_test(termination_signals_test quenda_platform quenda_test_base)
add_executable(termination-watcher helpers/termination_watcher.cpp)
quenda_configure(termination-watcher)
quenda_sees(termination-watcher platform)
target_link_libraries(termination-watcher PRIVATE quenda_platform)
target_compile_definitions(termination_signals_test PRIVATE
  QUENDA_TERMINATION_WATCHER="$<TARGET_FILE:termination-watcher>")
add_dependencies(termination_signals_test termination-watcher)

# One running copy per workspace.
quenda_test(workspace_lock_test quenda_platform quenda_test_base)
