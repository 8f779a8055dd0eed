# Hardening for code that handles secrets, applied to every target of the build (the library,
# the tools and the tests that exercise them alike).
include(CheckCCompilerFlag)

if(NOT WIN32)
  # Stack protector and stack clash protection, control-flow protection (CET), fortified libc calls, full RELRO with
  # immediate binding, no executable stack. _FORTIFY_SOURCE only works with optimisation, so
  # Debug builds (the sanitizer presets) go without it rather than warn.
  add_compile_options(-fstack-protector-strong)
  check_c_compiler_flag(-fstack-clash-protection ZL_HAVE_STACK_CLASH_PROTECTION)
  if(ZL_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  check_c_compiler_flag(-fcf-protection ZL_HAVE_CF_PROTECTION)
  if(ZL_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  # Programs are position independent executables (CMAKE_POSITION_INDEPENDENT_CODE adds -pie).
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
else()
  # The DLL and programs keep ASLR with high-entropy addresses and DEP (binutils' defaults for
  # PE+, stated here so a toolchain with other defaults cannot drop them) and gain the stack
  # protector. Its runtime (libssp) is linked statically, as the C and C++ runtimes are, so the
  # binaries still need system DLLs only. GCC 12 for mingw-w64 has no control-flow guard
  # (-mguard=cf is unknown to it, and its linker writes no guard tables).
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -fstack-protector-strong)
endif()
