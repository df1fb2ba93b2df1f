# Batches of sources compiled as one translation unit. CMake's own
# UNITY_BUILD includes each file by its absolute path; a batch written here
# names its files by a path relative to itself, so it reads the same in
# every clone and the compiler cache serves a fresh clone elsewhere on the
# machine.

# Writes `batch_file`, which includes the given sources.
function(kestrune_write_batch batch_file)
  get_filename_component(batch_dir "${batch_file}" DIRECTORY)
  set(text)
  foreach(source ${ARGN})
    file(RELATIVE_PATH relative "${batch_dir}" "${source}")
    string(APPEND text "#include \"${relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT "${batch_file}" CONTENT "${text}")
endfunction()

# A library's sources, eight to a batch, except those marked
# SKIP_UNITY_BUILD_INCLUSION (files that set macros or a target region before
# their includes). Names in a file's anonymous namespace must therefore
# differ from those of the other files of its library.
set(KESTRUNE_LIBRARY_BATCH_SIZE 8)
function(kestrune_library_batches name)
  get_target_property(sources ${name} SOURCES)
  set(batched)
  foreach(source ${sources})
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(NOT skip)
      list(APPEND batched "${source}")
    endif()
  endforeach()
  set(batch_files)
  list(LENGTH batched count)
  set(first 0)
  while(first LESS count)
    list(SUBLIST batched ${first} ${KESTRUNE_LIBRARY_BATCH_SIZE} members)
    list(LENGTH batch_files number)
    set(batch_file "${CMAKE_CURRENT_BINARY_DIR}/unity/${name}/${name}_${number}.cpp")
    kestrune_write_batch("${batch_file}" ${members})
    list(APPEND batch_files "${batch_file}")
    math(EXPR first "${first} + ${KESTRUNE_LIBRARY_BATCH_SIZE}")
  endwhile()
  # The batched files stay listed, but compile only through their batch.
  set_source_files_properties(${batched} TARGET_DIRECTORY ${name} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${name} PRIVATE ${batch_files})
endfunction()

# Test sources in batches of up to `size` that tools/test_batches.py groups
# so that no two files of a batch define the same name; the batch files are
# returned in `out_var`. The files are read when CMake configures, as for the
# precompiled headers: a name that a later edit makes clash with a batch
# mate's ("redefinition of …") is regrouped by running cmake again.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(kestrune_test_batches out_var prefix size)
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/test_batches.py" ${size} ${ARGN}
    OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${lines}")
  set(batch_files)
  set(number 0)
  foreach(line ${lines})
    string(REPLACE "|" ";" members "${line}")
    set(batch_file "${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${number}.cpp")
    kestrune_write_batch("${batch_file}" ${members})
    list(APPEND batch_files "${batch_file}")
    math(EXPR number "${number} + 1")
  endforeach()
  set(${out_var} ${batch_files} PARENT_SCOPE)
endfunction()
