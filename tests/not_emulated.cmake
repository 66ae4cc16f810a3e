# Run by CTest after the tests are discovered: in a cross build tested under qemu-user, the
# tests that cannot run under the emulator get the label not_emulated, which .ci/cross.sh
# leaves out (ctest -LE not_emulated). By rule, each with its reason:
#   - death tests (suites named *DeathTest, as GoogleTest asks): gtest forks the test process
#     to watch the child die, and a fork of the emulated process hangs under qemu-user.
#   - the streams' and formats' tests (suites Streams, Formats) and the package's test
#     (DebianPackage): they start the programs in shell pipelines and through dpkg, outside
#     the emulator, where a foreign program cannot be executed.
# Whole test programs that cannot run under it carry the label in their own CMakeLists.txt,
# with the reason beside it (the fault tests, the host's signal tests, the live input tests).
# The discovered tests' lists (<target>_TESTS) of this folder; a folder below inherits them,
# so each list is taken once.
get_cmake_property(variables VARIABLES)
list(FILTER variables INCLUDE REGEX "_TESTS$")
foreach(list IN LISTS variables)
  list(FIND OMBRAVEL_LABELLED_LISTS ${list} seen)
  if(NOT seen EQUAL -1)
    continue()
  endif()
  list(APPEND OMBRAVEL_LABELLED_LISTS ${list})
  foreach(test IN LISTS ${list})
    if(test MATCHES "^[A-Za-z0-9_]+DeathTest\\." OR test MATCHES "^(Streams|Formats|DebianPackage)\\.")
      set_tests_properties("${test}" PROPERTIES LABELS not_emulated)
    endif()
  endforeach()
endforeach()
