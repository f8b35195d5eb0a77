# What is built the same on every platform, in one place. tests/CMakeLists.txt makes these suites
# in every build (the macOS workflow runs them), and scripts/check-darwin compiles the same sources,
# with every source of the portable folders, against Darwin's libc headers. From the root of the
# clone, `cmake -P tests/portable.cmake` prints those sources, one a line.

# The folders whose own sources use only POSIX and what both Linux and Darwin offer (toolkit/'s
# own: its contract, not the backends in its subfolders).
set(DD_PORTABLE_FOLDERS text base process toolkit actions app)

if(CMAKE_SCRIPT_MODE_FILE)
  function(dd_portable_test name source)
    set_property(GLOBAL APPEND PROPERTY dd_portable_tests ${source})
  endfunction()
endif()

# The suites that need neither root, nor Linux, nor one backend in particular (each its target's
# name, its source under tests/, and the backend's own loop driver where named), each with what it
# links beyond GoogleTest and tests/support/ (with AppKit, one that links a backend carries the
# label "window").

# ICU only serves as an independent oracle for grapheme clusters.
dd_portable_test(text_test text/text_test.cpp LIBS dd_text PkgConfig::ICU_UC LARGE "TenMebibyte")
dd_portable_test(text_utf8_blocks_test text/utf8_blocks_test.cpp LIBS dd_text)
# The window's sentences as written.
dd_portable_test(actions_texts_test actions/texts_test.cpp LIBS dd_actions)
dd_portable_test(actions_memo_test actions/memo_test.cpp LIBS dd_actions dd_toolkit_backend)
dd_portable_test(actions_diskutil_output_test actions/diskutil_output_test.cpp LIBS dd_actions dd_toolkit_backend
                 PkgConfig::ICU_UC LARGE "TenMebibyte")
# The toolkit's contract, and the controller, through the toolkit's interface: against whichever
# backend the build has.
dd_portable_test(toolkit_contract_test toolkit/contract_test.cpp ${DD_LOOP_DRIVER} LIBS dd_toolkit_backend)
dd_portable_test(actions_listing_test actions/listing_test.cpp LIBS dd_actions dd_toolkit_backend)
dd_portable_test(actions_disconnect_reconnect_test actions/disconnect_reconnect_test.cpp LIBS dd_actions dd_toolkit_backend)

if(CMAKE_SCRIPT_MODE_FILE)
  set(sources)
  foreach(folder IN LISTS DD_PORTABLE_FOLDERS)
    file(GLOB found LIST_DIRECTORIES false RELATIVE "${CMAKE_CURRENT_LIST_DIR}/.."
         "${CMAKE_CURRENT_LIST_DIR}/../${folder}/*.cpp")
    list(SORT found)
    list(APPEND sources ${found})
  endforeach()
  get_property(tests GLOBAL PROPERTY dd_portable_tests)
  foreach(test IN LISTS tests)
    list(APPEND sources tests/${test})
  endforeach()
  list(JOIN sources "\n" lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
