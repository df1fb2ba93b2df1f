// Stands in for libFuzzer where the fuzz targets are built without it (GCC,
// a plain Release build): runs the target once on each file named on the
// command line, or on each file below a named folder as libFuzzer reads a
// corpus, so a crash a fuzzer found can be replayed in a debugger and the
// targets keep compiling with the rest of the desk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    return true;
}

bool replay(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return replay_file(path);
    bool all_read = true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) all_read = replay_file(entry.path()) && all_read;
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    return all_read;
}

}  // namespace

int main(int argc, char** argv) {
    bool all_read = true;
    for (int i = 1; i < argc; ++i) all_read = replay(argv[i]) && all_read;
    return all_read ? 0 : 1;
}
