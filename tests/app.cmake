# The window, the startup and the whole program.

# The window over doubles of the outside world.
add_library(quenda_test_app STATIC
  support/app_doubles.cpp
  support/window_harness.cpp)
quenda_test_target(quenda_test_app quenda_app quenda_test_engine quenda_test_base GTest::gtest)
