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
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # CMake hands clang the header's path behind -Xclang, where ccache leaves
  # it absolute: each clone would compile its own header, and miss on every
  # file built with it. The driver's own options name the same files in a
  # form ccache makes relative to the clone. The extension is not .pch, which
  # the driver would take for a precompiled form of the header it is making.
  # A header taken from the cache names the folder of the clone that made
  # it, which may be gone: it carries the text of the files it read instead.
  set(CMAKE_PCH_EXTENSION .kpch)
  set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -fmodules-embed-all-files -include <PCH_HEADER> -x c++-header)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE>)
endif()

# An object library that owns one precompiled header made of the given
# headers, for other targets to take with REUSE_FROM. The libraries it links
# bring the definitions those headers read, so the users' flags match.
function(kestrune_pch_library name)
  cmake_parse_arguments(PARSE_ARGV 1 pch "" "" "HEADERS;LINK")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/${name}/${name}.cpp"
    CONTENT "// Owns a precompiled header that json_pch.cmake shares.\n")
  add_library(${name} OBJECT "${CMAKE_BINARY_DIR}/${name}/${name}.cpp")
  target_link_libraries(${name} PRIVATE ${pch_LINK})
  target_precompile_headers(${name} PRIVATE ${pch_HEADERS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang stamps the file's time into the header; ccache needs it left out.
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

kestrune_pch_library(json_pch HEADERS <nlohmann/json.hpp> LINK nlohmann_json::nlohmann_json)

# Splits a list of sources into those whose own text includes
# <nlohmann/json.hpp> and the rest. Sources are read when CMake configures: a
# file that starts or stops including the header is sorted anew on the next
# configure, and builds either way.
function(kestrune_split_json_sources out_json out_plain)
  set(with_json)
  set(without_json)
  foreach(source ${ARGN})
    file(STRINGS "${source}" json_include REGEX "^#include <nlohmann/json\\.hpp>" LIMIT_COUNT 1)
    if(json_include)
      list(APPEND with_json "${source}")
    else()
      list(APPEND without_json "${source}")
    endif()
  endforeach()
  set(${out_json} ${with_json} PARENT_SCOPE)
  set(${out_plain} ${without_json} PARENT_SCOPE)
endfunction()

# Gives the target's sources that include <nlohmann/json.hpp> the shared
# precompiled header and leaves its other sources without it.
function(kestrune_json_pch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(cpp_sources)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    if(source MATCHES "\\.cpp$")
      list(APPEND cpp_sources "${source}")
    endif()
  endforeach()
  kestrune_split_json_sources(with_json without_json ${cpp_sources})
  foreach(source ${without_json})
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
  if(with_json)
    target_precompile_headers(${target} REUSE_FROM json_pch)
  endif()
endfunction()
