# The C++ runtime of the programs whose start-up counts. greyview runs once per image,
# greyview-look once per thumbnail the desktop asks for and the FITS decoder once per standard
# file, and loading the shared libstdc++ (its symbol lookups, relocations and page faults) is a
# good part of a small image's run, so they link it statically. libc stays shared, so that the
# programs' modules can still be loaded.
#
# A process must hold one C++ runtime, whatever loaded a module: the program exports every
# symbol of its static runtime (the whole of libstdc++ is linked in), and the modules link no
# C++ runtime of their own, so their references bind to the program's. A program linked with
# the shared libstdc++ (the tests, the sanitizer builds) provides it in the same way through
# libstdc++.so.
#
# The programs that load modules link the unwinder statically too (-static-libgcc): the shared
# libgcc_s asks the processor for its features as it loads, some twenty questions that a virtual
# machine answers slowly, and cost greyview about 0.4 ms of an 800 x 600 run there. The static
# unwinder's symbols stay inside the program (the archive hides them), so a module that needs
# the unwinder for its own cleanups brings libgcc_s along; an exception is raised by the
# program's unwinder, which finds a module's frames as it finds its own, and a module's cleanup
# resumes it through libgcc_s. The two share only the exception object: its layout is the C++
# ABI's, and the two words the unwinder keeps in it for itself are the same in both (libgcc_s is
# of the compiler family whose static unwinder the program holds).
#
#   greyview_static_cxx_runtime(TARGET)         an executable: static libstdc++, exported, and
#                                               a static unwinder
#   greyview_static_cxx_runtime(TARGET ALONE)   one that loads no module: what it uses of
#                                               libstdc++ linked in, nothing exported
#   greyview_module_cxx_runtime(TARGET)         a module: binds to the loading program's runtime
option(GREYVIEW_STATIC_CXX_RUNTIME
  "Link libstdc++ into greyview and greyview-look, which their modules then share" ON)

set(GREYVIEW_CXX_RUNTIME_STATIC OFF)
if(GREYVIEW_STATIC_CXX_RUNTIME AND NOT GREYVIEW_SANITIZE AND NOT GREYVIEW_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE GREYVIEW_LIBSTDCXX_A OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${GREYVIEW_LIBSTDCXX_A}" AND EXISTS "${GREYVIEW_LIBSTDCXX_A}")
    # The dynamic list: every global symbol the archive defines.
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only -j ${GREYVIEW_LIBSTDCXX_A}
      OUTPUT_VARIABLE runtime_symbols ERROR_QUIET RESULT_VARIABLE nm_result)
    if(nm_result EQUAL 0)
      string(REPLACE "\n" ";" runtime_symbols "${runtime_symbols}")
      list(FILTER runtime_symbols INCLUDE REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
      list(FILTER runtime_symbols EXCLUDE REGEX "^DW\\.ref\\.")
      list(REMOVE_DUPLICATES runtime_symbols)
      list(JOIN runtime_symbols ";\n  " runtime_list)
      set(GREYVIEW_CXX_RUNTIME_LIST ${CMAKE_BINARY_DIR}/cxx_runtime.dynlist)
      file(WRITE ${GREYVIEW_CXX_RUNTIME_LIST}.new "{\n  ${runtime_list};\n};\n")
      file(COPY_FILE ${GREYVIEW_CXX_RUNTIME_LIST}.new ${GREYVIEW_CXX_RUNTIME_LIST}
        ONLY_IF_DIFFERENT)
      file(REMOVE ${GREYVIEW_CXX_RUNTIME_LIST}.new)
      set(GREYVIEW_CXX_RUNTIME_STATIC ON)
    endif()
  endif()
  if(NOT GREYVIEW_CXX_RUNTIME_STATIC)
    message(STATUS "No static libstdc++ to link: greyview uses the shared C++ runtime")
  endif()
endif()

function(greyview_static_cxx_runtime target)
  if(GREYVIEW_CXX_RUNTIME_STATIC AND "${ARGN}" STREQUAL "ALONE")
    target_link_options(${target} PRIVATE -static-libstdc++)
  elseif(GREYVIEW_CXX_RUNTIME_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
      LINKER:--whole-archive ${GREYVIEW_LIBSTDCXX_A} LINKER:--no-whole-archive
      LINKER:--dynamic-list=${GREYVIEW_CXX_RUNTIME_LIST})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GREYVIEW_CXX_RUNTIME_LIST})
  endif()
endfunction()

function(greyview_module_cxx_runtime target)
  if(GREYVIEW_CXX_RUNTIME_STATIC)
    # The compiler's own helpers (libgcc) are linked into the module and it uses the shared
    # unwinder for its cleanups; the C++ runtime is left to the program that loads it.
    target_link_options(${target} PRIVATE -nodefaultlibs)
    target_link_libraries(${target} PRIVATE m c gcc_s gcc)
  endif()
endfunction()
