#include "orders/tick_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_descriptor.h"
#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

// Past this many distinct bad tickers, further ones are still dropped but
// logged each time instead of remembered.
constexpr std::size_t kMaxRememberedRefusals = 1024;

// A refused ticker is shown cut short: it may be anything.
std::string shown_ticker(const std::string& ticker) {
    constexpr std::size_t kShown = 32;
    return ticker.size() <= kShown ? ticker : ticker.substr(0, kShown) + "...";
}

// regular_session_day of the quote's minute, remembered per thread: quotes
// arrive in about time order, so most share the minute of the one before,
// and the Eastern date arithmetic is the dearest part of a record. An
// Eastern minute is a UTC minute (the offsets are whole hours).
int session_day_of_minute(std::int64_t ts_ms) {
    thread_local std::int64_t cached_minute = -1;
    thread_local int cached_day = 0;
    const std::int64_t minute = ts_ms / 60'000;
    if (minute != cached_minute) {
        cached_day = regular_session_day(ts_ms);
        cached_minute = minute;
    }
    return cached_day;
}

std::string error_text(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::generic_category().message(error);
}

// A day file opened for appending and reading its head: never through a
// link, never waiting on a FIFO, and only a regular file its owner may write.
Result<FileDescriptor> open_day_file(const std::string& path) {
    FileDescriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!file.valid()) {
        if (errno == ELOOP) return Result<FileDescriptor>::failure("Refused a link in place of " + path);
        return Result<FileDescriptor>::failure(error_text("Cannot open", path, errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Result<FileDescriptor>::failure("Not a regular file: " + path);
    }
    // Left alone when its owner took the write permission away, whoever runs the desk.
    if ((info.st_mode & S_IWUSR) == 0) {
        return Result<FileDescriptor>::failure("Not writable (mode without owner write): " + path);
    }
    return Result<FileDescriptor>::success(std::move(file));
}

// Whether the file's first bytes, as many as it has up to the magic's
// length, are the magic's.
bool starts_as_tick_file(int fd) {
    char head[kTickMagic.size()] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) return true;  // the write that follows reports the trouble
    return std::string_view(head, static_cast<std::size_t>(got)) == kTickMagic.substr(0, static_cast<std::size_t>(got));
}

}  // namespace

TickRecorder::TickRecorder(std::string root, const Clock& clock) : clock_(clock), root_(std::move(root)) {}

TickRecorder::~TickRecorder() { (void)flush_all(); }

void TickRecorder::record(const std::string& ticker, const Quote& quote) {
    if (ticker.empty() || quote.updated_ms < 1) return;
    const int day = session_day_of_minute(quote.updated_ms);
    if (day == 0) return;
    const TickRecord tick = tick_record_of(quote);

    std::scoped_lock lock(mutex_);
    auto found = days_.find(ticker);
    if (found == days_.end()) {
        if (!admit(ticker)) return;
        found = days_.emplace(ticker, TickDayBuffer{}).first;
    }
    TickDayBuffer& buffer = found->second;
    if (buffer.day != day) {
        (void)flush_symbol(found->first, buffer);
        buffer.day = day;
    }
    buffer.ticks.push_back(tick);
    if (buffer.ticks.size() >= kFlushThreshold) (void)flush_symbol(found->first, buffer);
}

Status TickRecorder::flush_all() {
    std::scoped_lock lock(mutex_);
    std::vector<std::pair<const std::string, TickDayBuffer>*> in_order;
    in_order.reserve(days_.size());
    for (auto& entry : days_) in_order.push_back(&entry);
    std::sort(in_order.begin(), in_order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Status first_failure = Status::success();
    for (auto* entry : in_order) {
        Status flushed = flush_symbol(entry->first, entry->second);
        if (!flushed.ok() && first_failure.ok()) first_failure = std::move(flushed);
    }
    return first_failure;
}

std::string TickRecorder::write_problem() const { return health_.problem(); }

// Only a ticker already in the validator's own form becomes a file name.
bool TickRecorder::admit(const std::string& ticker) {
    std::optional<std::string> valid = validate_ticker(ticker);
    if (valid && *valid == ticker) return true;
    if (refused_.contains(ticker)) return false;
    if (refused_.size() < kMaxRememberedRefusals) refused_.insert(ticker);
    log_error("ENGINE", "Tick recorder dropped \"" + shown_ticker(ticker) + "\" — not a valid ticker");
    return false;
}

Status TickRecorder::flush_symbol(const std::string& ticker, TickDayBuffer& buffer) {
    if (buffer.ticks.empty()) return Status::success();
    Status status = Status::success();
    if (buffer.day >= 1) status = health_.note(append_day_file(day_file_path(ticker, buffer.day), buffer.ticks));
    // Kept or lost, the ticks leave the buffer; its capacity stays for the next batch.
    buffer.ticks.clear();
    return status;
}

std::string TickRecorder::day_file_path(const std::string& ticker, int day) {
    if (root_.empty()) root_ = data_file_path("ticks");
    std::string path = root_;
    if (path.back() != '/') path.push_back('/');
    return path + std::to_string(day) + "/" + ticker + ".ktk";
}

// Files are only appended. A file whose last append was torn is first cut
// back to its whole records, so no later record is shifted.
Status TickRecorder::append_day_file(const std::string& path, const std::vector<TickRecord>& ticks) {
    if (ticks.empty()) return Status::success();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    Result<FileDescriptor> opened = open_day_file(path);
    if (opened.ok() && !starts_as_tick_file(opened.value().get())) {
        opened.value().reset();
        // Appending would bury the records behind bytes no reader takes for a tick file.
        Result<std::string> kept = keep_damaged_file(path, "ENGINE", "not a tick file (wrong header)", clock_);
        if (!kept.ok()) return Status::failure(kept.error());
        opened = open_day_file(path);
    }
    if (!opened.ok()) return Status::failure(opened.error());
    const FileDescriptor& file = opened.value();

    bool magic_needed = false;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t whole = whole_tick_file_size(size);
        if (whole != size) {
            if (::ftruncate(file.get(), static_cast<off_t>(whole)) != 0) {
                return Status::failure(error_text("Cannot repair", path, errno));
            }
            log_error("ENGINE", "Repaired torn tick file " + path + " (" + std::to_string(size) + " -> " +
                                    std::to_string(whole) + " bytes)");
        }
        magic_needed = whole == 0;
    }

    batch_.clear();
    batch_.reserve(kTickMagic.size() + ticks.size() * kTickRecordSize);
    if (magic_needed) batch_.append(kTickMagic);
    for (const TickRecord& tick : ticks) append_tick_record(tick, batch_);
    ssize_t written = 0;
    do {
        written = ::write(file.get(), batch_.data(), batch_.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return Status::failure(error_text("Cannot append to", path, errno));
    if (written != static_cast<ssize_t>(batch_.size())) return Status::failure("Short append to " + path);
    return Status::success();
}

}  // namespace kestrune
