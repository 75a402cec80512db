# The queue as a model over the record store, and the rules an address meets
# on its way in.
quenda_test(percent_encoding_test quenda_queue quenda_test_base)
quenda_test(address_rules_test quenda_queue quenda_store)
quenda_test(video_queue_test quenda_queue quenda_store SQLite::SQLite3)
set_tests_properties(percent_encoding_test address_rules_test video_queue_test PROPERTIES LABELS queue)
