# Writes the desktop entry at install time, when the prefix is known (it
# may be given to `cmake --install --prefix`): the entry starts the
# installed executable by its full path, quoted as the desktop entry
# format asks where the path holds a blank or a reserved character.
#   TEMPLATE  mozarina.desktop.in
#   OUTPUT    where the entry is written before it is installed
#   PROGRAM   the installed executable's full path
set(exec "${PROGRAM}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
# A string value of the entry writes each backslash twice.
string(REPLACE "\\" "\\\\" MOZARINA_EXEC "${exec}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
