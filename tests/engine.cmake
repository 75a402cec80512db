# The engine's tests run without the window, over doubles of the outside world.

# The engine with doubles of everything outside, driven by a clock the test
# moves by hand.
add_library(quenda_test_engine STATIC
  support/engine_fakes.cpp
  support/engine_harness.cpp
  support/manual_timers.cpp)
quenda_test_target(quenda_test_engine quenda_engine quenda_store quenda_test_base GTest::gtest)

foreach(name engine_start_pause_test engine_resolution_test engine_download_test engine_clip_kinds_test
             engine_finishing_test engine_faults_test engine_phase_table_test engine_folder_claim_test
             engine_batch_end_test)
  quenda_test(${name} quenda_test_engine quenda_engine quenda_store quenda_test_base)
endforeach()

# The engine over the real outside world: the HTTP client, the download
# component, the interpreter runner, ffmpeg and ffprobe, against loopback
# servers, with the harness's clock moved on while the real work runs.
add_library(quenda_test_e2e STATIC support/e2e_rig.cpp)
quenda_test_target(quenda_test_e2e quenda_test_engine quenda_engine quenda_download quenda_store
                   quenda_platform quenda_test_base GTest::gtest)

foreach(name engine_end_to_end_test queue_end_to_end_test parse_service_test engine_conversion_test
             engine_clip_kinds_end_to_end_test)
  quenda_test(${name} quenda_test_e2e quenda_test_engine quenda_engine quenda_download quenda_store
              quenda_platform quenda_test_base)
endforeach()
