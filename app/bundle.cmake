# Lays out the application bundle around a built program:
#   cmake -DEXECUTABLE=<program> -DBUNDLE=<dir>/<name>.app -DINFO_PLIST=<Info.plist> -DICON=<.icns>
#         [-DCODESIGN=<codesign>] -P bundle.cmake
# Contents/MacOS holds the program, Contents/Info.plist says what it is (LSUIElement: no Dock icon,
# from the very start), Contents/PkgInfo its type, Contents/Resources its icon. A bundle left from an
# earlier build is replaced whole, so nothing stale stays in it. With CODESIGN (on macOS), the bundle
# is then signed ad hoc, last: any later change would break the signature.
foreach(variable EXECUTABLE BUNDLE INFO_PLIST ICON)
  if(NOT ${variable})
    message(FATAL_ERROR "bundle.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/Contents/MacOS" "${BUNDLE}/Contents/Resources")
file(COPY "${EXECUTABLE}" DESTINATION "${BUNDLE}/Contents/MacOS" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE "${INFO_PLIST}" "${BUNDLE}/Contents/Info.plist")
file(WRITE "${BUNDLE}/Contents/PkgInfo" "APPL????")
file(COPY "${ICON}" DESTINATION "${BUNDLE}/Contents/Resources")

if(NOT "${CODESIGN}" STREQUAL "")
  execute_process(COMMAND "${CODESIGN}" --force --sign - "${BUNDLE}" RESULT_VARIABLE signed)
  if(NOT signed EQUAL 0)
    # No unsigned bundle is left for a later build to take as done.
    file(REMOVE_RECURSE "${BUNDLE}")
    message(FATAL_ERROR "${CODESIGN} could not sign ${BUNDLE}")
  endif()
endif()
