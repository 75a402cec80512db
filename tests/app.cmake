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

# The demo on a virtual display, driven through the real window.
add_test(NAME real_display
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/real-display-test.sh ${PROJECT_BINARY_DIR}/real-display)
set_tests_properties(real_display PROPERTIES
  ENVIRONMENT "QUENDA_BUILD_DIR=${PROJECT_BINARY_DIR}" TIMEOUT 600 RUN_SERIAL TRUE)

set_tests_properties(${QUENDA_APP_TESTS} install_layout first_run real_display PROPERTIES LABELS app)
