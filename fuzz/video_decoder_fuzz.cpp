// Any bytes as the intro clip: opening and reading the pictures ends in
// pictures, the end or a failure, never a crash or a runaway read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/video_decoder.h"

namespace {

// The decoder reads files by name: the input becomes an in-memory file.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("clip", 0)) {
        if (fd_ < 0) return;
        std::size_t written = 0;
        while (written < size) {
            const ssize_t step = write(fd_, data + written, size - written);
            if (step <= 0) break;
            written += static_cast<std::size_t>(step);
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

constexpr int kMostPictures = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (!file.ok()) return 0;
    auto opened = kestrune::ui::VideoDecoder::open(file.path());
    if (!opened.ok()) return 0;
    kestrune::ui::VideoDecoder& decoder = *opened.value();
    for (int i = 0; i < kMostPictures; ++i) {
        auto next = decoder.next_frame();
        if (!next.ok() || !next.value()) break;
        const kestrune::ui::VideoFrame& frame = *next.value();
        if (frame.rgba.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4) {
            __builtin_trap();
        }
    }
    return 0;
}
