# One place for the settings every target of the project shares.
set(CMAKE_AUTOMOC ON)

# -DQUENDA_SANITIZE=address,undefined builds every target with those
# sanitizers; a finding ends the process, so a test that trips one fails.
set(QUENDA_SANITIZE "" CACHE STRING "Sanitizers to build with, for example address,undefined")
# The libFuzzer harnesses in fuzz/ (clang only; scripts/fuzz.sh sets it).
option(QUENDA_FUZZ "Build the fuzz harnesses" OFF)
if(QUENDA_SANITIZE)
  add_compile_options(-fsanitize=${QUENDA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUENDA_SANITIZE})
endif()
if(QUENDA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(quenda_configure target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
