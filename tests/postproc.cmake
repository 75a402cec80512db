foreach(name crop_profile_test crop_script_test safe_file_name_test conversion_check_test)
  quenda_test(${name} quenda_postproc quenda_test_base)
endforeach()
