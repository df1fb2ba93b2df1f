#pragma once

// Where the tests find the files of this clone and build. Written by CMake
// into one generated source, so that no other test file's compile line names
// a folder of this clone and the compiler cache serves every clone alike.
namespace test_paths {

// tests/fixtures of the source tree.
[[nodiscard]] const char* fixtures_dir();
// The desk program of this build, which the window tests start.
[[nodiscard]] const char* app_program();
// Where the window tests leave screenshots and the desk's output.
[[nodiscard]] const char* ui_artifacts();

}  // namespace test_paths
