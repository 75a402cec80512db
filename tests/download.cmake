foreach(name downloader_test segmented_download_test download_range_plan_test
             http_response_head_test download_failure_test download_ftp_test)
  quenda_test(${name} quenda_download quenda_test_base)
  # The component's inside is tested through its own headers too.
  quenda_sees(${name} download platform tests)
endforeach()
