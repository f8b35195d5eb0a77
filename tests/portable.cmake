# What is built the same on every platform, in one place. tests/CMakeLists.txt makes these suites
# in every build (the macOS workflow runs them), and scripts/check-darwin compiles the same sources,
# with every source of the portable folders, against Darwin's libc headers. From the root of the
# clone, `cmake -P tests/portable.cmake` prints those sources, one a line.

# The folders whose own sources use only POSIX and what both Linux and Darwin offer (toolkit/'s
# own: its contract, not the backends in its subfolders).
set(DD_PORTABLE_FOLDERS text base process toolkit actions app)

if(CMAKE_SCRIPT_MODE_FILE)
  function(dd_portable_test name)
    set_property(GLOBAL APPEND PROPERTY dd_portable_tests ${name})
  endfunction()
endif()

# The suites that need neither root, nor Linux, nor one backend in particular (tests/<name>.cpp,
# and the backend's own loop driver where named), each with what it links beyond GoogleTest and
# tests/support/ (with AppKit, one that links a backend carries the label "window").

# ICU only serves as an independent oracle for grapheme clusters.
dd_portable_test(text_test LIBS dd_text dd_actions PkgConfig::ICU_UC LARGE "TenMebibyte")
dd_portable_test(utf8_blocks_test LIBS dd_text)
# The window's sentences as written.
dd_portable_test(texts_test LIBS dd_actions)
dd_portable_test(memo_test LIBS dd_actions dd_toolkit_backend)
dd_portable_test(info_test LIBS dd_actions dd_toolkit_backend)
# The toolkit's contract, and the controller, through the toolkit's interface: against whichever
# backend the build has.
dd_portable_test(toolkit_contract_test ${DD_LOOP_DRIVER} LIBS dd_toolkit_backend)
dd_portable_test(actions_test LIBS dd_actions dd_toolkit_backend)
dd_portable_test(deconnexion_test LIBS dd_actions dd_toolkit_backend)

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
    list(APPEND sources tests/${test}.cpp)
  endforeach()
  list(JOIN sources "\n" lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
