foreach(name crop_profile_test crop_script_test safe_file_name_test conversion_check_test
             clip_parts_test work_files_test)
  quenda_test(${name} quenda_postproc quenda_test_base)
endforeach()
