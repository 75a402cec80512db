quenda_test(queue_store_test quenda_store SQLite::SQLite3)
quenda_test(queue_store_window_test quenda_store SQLite::SQLite3)
quenda_test(quenda_store_tool_test quenda_store SQLite::SQLite3)
add_dependencies(quenda_store_tool_test quenda-store)
