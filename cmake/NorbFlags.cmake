# Warnings of every target of the project (the Windows host programs
# included), errors with NORB_WERROR.
add_library(norb_warnings INTERFACE)
target_compile_options(norb_warnings INTERFACE -Wall -Wextra $<$<BOOL:${NORB_WERROR}>:-Werror>)

# Compiler settings shared by every target of the project.
add_library(norb_flags INTERFACE)
target_link_libraries(norb_flags INTERFACE norb_warnings)
target_compile_options(norb_flags INTERFACE
  # Results are exact to the bit: no contraction into fused multiply-adds and
  # no value-changing floating-point shortcuts.
  -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  set(NORB_X86 ON)
else()
  set(NORB_X86 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit x86: SSE2 scalar floating point, never the x87 unit, and a stack
  # realigned on entry for hosts that keep it 4-byte aligned.
  target_compile_options(norb_flags INTERFACE -msse2 -mfpmath=sse -mstackrealign)
endif()
if(NORB_SANITIZE)
  target_compile_options(norb_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(norb_flags INTERFACE -fsanitize=address,undefined)
endif()
if(NORB_FUZZ)
  # Coverage feedback from the library itself, not only from the fuzz target.
  target_compile_options(norb_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(NORB_SANITIZE_THREAD)
  target_compile_options(norb_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(norb_flags INTERFACE -fsanitize=thread)
endif()

# Per-file instruction levels for vector kernels.
function(norb_vector_flags sources)
  foreach(src ${sources})
    if(src MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(src MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_avx2\\.cpp$")
      # AVX2 with FMA, which the AVX2 form requires (xcpu.h).
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    elseif(src MATCHES "_avx512\\.cpp$")
      # AVX-512 F, BW and VL with FMA, which every such processor has (xcpu
      # requires it); VBMI only on the functions of the AVX-512 VBMI form,
      # by their target attribute. GCC 12's
      # AVX-512 headers start many intrinsics from an undefined register,
      # which its uninitialised-use warnings (both) report inside the headers.
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS
        "-mavx512f;-mavx512bw;-mavx512vl;-mfma;$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>;$<$<CXX_COMPILER_ID:GNU>:-Wno-uninitialized>")
    endif()
  endforeach()
endfunction()

# Vector kernel files exist only for x86 (xcpu.h raises no record elsewhere).
function(norb_drop_vector_sources_off_x86 list_var)
  if(NOT NORB_X86)
    set(sources ${${list_var}})
    list(FILTER sources EXCLUDE REGEX "_(ssse3|sse41|avx2|avx512)\\.cpp$")
    set(${list_var} ${sources} PARENT_SCOPE)
  endif()
endfunction()
