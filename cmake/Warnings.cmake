# Every target of the project links this interface target for its warnings.
add_library(sc2v_warnings INTERFACE)
# They are the C++ compiler's: the Windows resource compiler takes none of them.
set(_warnings
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2
  -Wconversion)
target_compile_options(sc2v_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${_warnings}>")
# Clang's -Wconversion takes in the sign changes too, which GCC's leaves to -Wsign-conversion.
target_compile_options(sc2v_warnings INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wno-sign-conversion>)
# GCC 12's false alarms, switched off here for the whole tree (see the README, Compiler
# workarounds). It reports coroutine frames freed by Asio's recycling allocator as mismatched
# new/delete (GCC bug 109224).
target_compile_options(sc2v_warnings INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-mismatched-new-delete>)
# GCC 12 takes string concatenations at -O3, and with precompiled headers at -O2 too, for
# overlapping copies or copies of impossible sizes (GCC bugs 105329 and 105651, false alarms),
# in this code and in the libraries it includes.
target_compile_options(sc2v_warnings INTERFACE
  "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-restrict;-Wno-stringop-overflow>")
# In a unity build GCC takes each source for a header, and warns of every coroutine frame or
# lambda that uses a type of its own anonymous namespace: these are one translation unit, the
# warning's case does not arise.
if(CMAKE_UNITY_BUILD)
  target_compile_options(sc2v_warnings INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()
if(SC2V_WARNINGS_AS_ERRORS)
  target_compile_options(sc2v_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
