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

# Which program folders each folder may use, itself included. A target sees
# the headers of exactly these folders: its include root holds links to them
# and to nothing else, so an include across a forbidden line fails to compile.
set(QUENDA_SEES_platform platform)
set(QUENDA_SEES_download download platform)
set(QUENDA_SEES_store store platform)
set(QUENDA_SEES_queue queue store platform)
set(QUENDA_SEES_postproc postproc platform)
set(QUENDA_SEES_engine engine queue store postproc download platform)
set(QUENDA_SEES_app app engine queue store postproc download platform)

function(quenda_configure target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING)
endfunction()

# quenda_sees(TARGET FOLDER...): the include root of TARGET, holding the
# given folders of the source tree (a folder name may be a path such as
# tests/support).
function(quenda_sees target)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${root})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# quenda_folder_library(FOLDER [LIBS...]): the library of one program folder,
# built from the folder's sources (and those of its detail/ and linux/
# subfolders), seeing the folders it may use and linking their libraries.
function(quenda_folder_library folder)
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/detail/*.cpp)
  if(UNIX)
    file(GLOB system_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/linux/*.cpp)
    list(APPEND sources ${system_sources})
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(quenda_${folder} STATIC ${sources})
  quenda_configure(quenda_${folder})
  quenda_sees(quenda_${folder} ${QUENDA_SEES_${folder}})
  target_link_libraries(quenda_${folder} PUBLIC ${ARGN})
endfunction()

# The folders a target linking these folder libraries sees.
function(quenda_sees_libraries target)
  set(folders)
  foreach(library ${ARGN})
    string(REGEX REPLACE "^quenda_" "" folder ${library})
    if(DEFINED QUENDA_SEES_${folder})
      list(APPEND folders ${QUENDA_SEES_${folder}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(QUENDA_LAST_FOLDERS ${folders} PARENT_SCOPE)
endfunction()
