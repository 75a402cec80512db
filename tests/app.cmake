# The window, the startup and the whole program.

# The window over doubles of the outside world.
add_library(quenda_test_app STATIC
  support/app_doubles.cpp
  support/window_harness.cpp)
quenda_test_target(quenda_test_app quenda_app quenda_test_engine quenda_test_base GTest::gtest)

set(QUENDA_APP_TESTS
  main_window_test status_list_test queue_list_test address_intake_test startup_test
  update_check_test pumping_delay_test application_test qt_translations_test
  tools_integration_test workspace_template_test)
foreach(name ${QUENDA_APP_TESTS})
  quenda_test(${name} quenda_test_app quenda_app quenda_test_engine quenda_test_base)
endforeach()

# The window's queue over the engine, with a store the test tampers with.
quenda_test(queue_window_test quenda_test_app quenda_app quenda_test_engine quenda_test_base SQLite::SQLite3)
set_tests_properties(queue_window_test PROPERTIES LABELS app)

# The tools' own programs and the template they make at build time.
add_dependencies(tools_integration_test quenda-store quenda-siteini)
add_dependencies(workspace_template_test quenda-workspace-template)

# The demo's stand-in over the clips the demo script makes.
quenda_test(demo_standin_test quenda_platform quenda_test_base)
add_dependencies(demo_standin_test quenda-standin)
target_link_libraries(demo_standin_test PRIVATE OpenSSL::Crypto)
set_tests_properties(demo_standin_test PROPERTIES LABELS app)

# The installed layout, and the installed program started as the menu starts
# it on a virtual display.
add_test(NAME install_layout COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_layout_test.sh ${PROJECT_BINARY_DIR})
add_test(NAME first_run COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/first_run_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(first_run PROPERTIES TIMEOUT 300)
# Two copies of the built program in one workspace on a virtual display.
add_test(NAME second_copy COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/second_copy_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(second_copy PROPERTIES TIMEOUT 120)

# The demo on a virtual display, driven through the real window.
add_test(NAME real_display
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/real-display-test.sh ${PROJECT_BINARY_DIR}/real-display)
set_tests_properties(real_display PROPERTIES
  ENVIRONMENT "QUENDA_BUILD_DIR=${PROJECT_BINARY_DIR}" TIMEOUT 600 RUN_SERIAL TRUE)

set_tests_properties(${QUENDA_APP_TESTS} install_layout first_run second_copy real_display PROPERTIES LABELS app)

# Two copies of the program side by side, each a process of its own made as
# main.cpp makes the program, in the build folder so that it finds the
# program's fragments there.
add_executable(program-copy helpers/program_copy.cpp)
quenda_configure(program-copy)
quenda_sees(program-copy app)
target_link_libraries(program-copy PRIVATE quenda_app)
set_target_properties(program-copy PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
quenda_test(two_copies_test quenda_test_app quenda_app quenda_test_engine quenda_test_base)
target_compile_definitions(two_copies_test PRIVATE QUENDA_PROGRAM_COPY="$<TARGET_FILE:program-copy>")
add_dependencies(two_copies_test program-copy)
set_tests_properties(two_copies_test PROPERTIES LABELS app)

quenda_test(desktop_notifier_test quenda_test_app quenda_app quenda_test_engine quenda_test_base)
set_tests_properties(desktop_notifier_test PROPERTIES LABELS app)
