# One precompiled <nlohmann/json.hpp> shared by every source that includes
# that header itself. In a sanitized debug build reading the header costs a
# file about 3 s and loading the precompiled form about half that, which a
# file that never needed the header would only lose; so only the files that
# parse or build JSON take it, and headers name JSON types through
# <nlohmann/json_fwd.hpp>.
#
# The precompiled header belongs to the object library json_pch; the targets
# reuse it, which is sound because every target is compiled with the same
# flags (add_compile_options) and the header reads none of the targets' own
# definitions. GCC checks that under -Winvalid-pch, which CMake adds.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Lets ccache's preprocessor mode see the precompiled header; no effect on
  # the compile itself. Global so the header and its users share every flag.
  add_compile_options(-fpch-preprocess)
endif()

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/json_pch/json_pch.cpp"
  CONTENT "// Owns the precompiled <nlohmann/json.hpp> that json_pch.cmake shares.\n")
add_library(json_pch OBJECT "${CMAKE_BINARY_DIR}/json_pch/json_pch.cpp")
target_link_libraries(json_pch PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(json_pch PRIVATE <nlohmann/json.hpp>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang stamps the file's time into the header; ccache needs it left out.
  target_compile_options(json_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endif()

# Gives the target's sources that include <nlohmann/json.hpp> the shared
# precompiled header and leaves its other sources without it. Sources are
# read when CMake configures: a file that starts or stops including the
# header is sorted anew on the next configure, and builds either way.
function(kestrune_json_pch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(uses_json FALSE)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS "${source}" json_include REGEX "^#include <nlohmann/json\\.hpp>" LIMIT_COUNT 1)
    if(json_include)
      set(uses_json TRUE)
    else()
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(uses_json)
    target_precompile_headers(${target} REUSE_FROM json_pch)
  endif()
endfunction()
