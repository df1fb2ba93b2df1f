#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace kestrune::testing {

// A folder in a data file's place, which no append, rewrite or rename can
// write; mended, the file's text is back (or no file, when there was none).
class UnwritableFile {
public:
    explicit UnwritableFile(std::string path) : path_(std::move(path)), kept_(path_ + ".kept") {
        if (std::filesystem::exists(path_)) std::filesystem::rename(path_, kept_);
        std::filesystem::create_directory(path_);
    }
    void mend() {
        std::filesystem::remove_all(path_);
        if (std::filesystem::exists(kept_)) std::filesystem::rename(kept_, path_);
    }

private:
    std::string path_;
    std::string kept_;
};

}  // namespace kestrune::testing
