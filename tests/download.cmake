foreach(name downloader_test segmented_download_test download_range_plan_test
             http_response_head_test download_failure_test download_ftp_test
             hls_playlist_test download_body_sniff_test hls_download_test
             expired_address_resume_test)
  quenda_test(${name} quenda_download quenda_test_base)
  # The component's inside is tested through its own headers too.
  quenda_sees(${name} download platform tests)
endforeach()
# Its segments are encrypted in the test as a host would.
target_link_libraries(hls_download_test PRIVATE OpenSSL::Crypto)
