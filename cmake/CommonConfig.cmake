# One place for the settings every target of the project shares.
set(CMAKE_AUTOMOC ON)

function(quenda_configure target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
