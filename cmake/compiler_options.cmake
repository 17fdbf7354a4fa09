# Options shared by every target of the project.

# Bit-reproducible floating point: each product is rounded before it is added.
add_compile_options(-ffp-contract=off -fno-fast-math)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(TAPLINE_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(TAPLINE_SANITIZERS)
  add_compile_options(-fsanitize=${TAPLINE_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAPLINE_SANITIZERS})
endif()

# Links a shipped model library: only the symbols named in the version script
# are exported, every symbol must resolve at link time, and the C++ runtime is
# linked in so the library loads into hosts that carry an older one.
function(tapline_link_model_library target version_script)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${version_script}
    -static-libstdc++ -static-libgcc)
  # Sanitizer runtimes are provided by the executable, not the library.
  if(NOT TAPLINE_SANITIZERS)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(${target} PRIVATE m)
endfunction()
