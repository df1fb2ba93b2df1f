/*
 * Brings a symbol's logo from the disk cache or the network to decoded pixels, then keeps the name
 * of the texture made from them. ensure claims an idle entry and reads the cache file; without
 * one, request queues the symbol for the worker threads, which leave PNG bytes in the entry.
 * take_decoded decodes those and hands out pixels, and finish_upload makes the entry ready. Both
 * sides share one record under one mutex, which is released around file access, downloads and
 * decoding. shut_down ends it all, and its caller deletes the texture names returned.
 */
#include "ui/logo_store.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/net/http_client.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/ticker.h"
#include "foundation/time/cancellation.h"

namespace kestrune::ui {

// One symbol's logo as the store keeps it (the shared record's entries).
struct LogoEntry {
    LogoState state = LogoState::idle;
    // Only a name to hand back: the store makes no OpenGL call, so whoever uploads also deletes.
    LogoTexture texture;
    std::string bytes;  // PNG bytes waiting for the decode
    LogoPixels pixels;  // decoded pixels waiting for the upload
    int attempts = 0;   // failed attempts since the last success
    // Earliest clock time for the next attempt while idle; 0 when no wait is set.
    std::int64_t retry_at_ms = 0;

    // A failed attempt: the back-off, or missing at the fifth.
    void note_failure(std::int64_t now_ms) {
        ++attempts;
        // Emptied so that take_decoded does not pick up the failed data again.
        bytes.clear();
        pixels = {};
        if (attempts < kLogoMaxAttempts) {
            state = LogoState::idle;
            retry_at_ms = now_ms + logo_retry_delay_ms(attempts);
        } else {
            state = LogoState::missing;
            retry_at_ms = 0;
        }
    }
};

namespace {

// The most worker threads a store starts; they are started on demand and stay until shut-down.
constexpr std::size_t kMaxLogoDownloads = 4;
// A decode takes 2 to 4 ms: a burst of arrivals (a full Monitor at start-up)
// is spread over frames, keeping each within a 60 Hz frame's time.
constexpr std::size_t kMaxLogoDecodesPerFrame = 4;

// `missing` settles the symbol, while `retry` counts as a failed attempt and leads to the
// back-off.
enum class FetchOutcome { bytes, missing, retry };

// The default outcome is retry, so a plain `return {}` in fetch_logo means a failure worth another
// attempt.
struct Fetched {
    FetchOutcome outcome = FetchOutcome::retry;
    std::string bytes;
};

// The symbol becomes both a file name and a part of the URL, so a slash, a space or a lower-case
// letter is turned down here.
bool logo_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// What the interface thread and the download workers share; each worker
// holds it through its own shared_ptr, so it outlives whichever ends last.
struct LogoStore::Shared {
    // Fixed at construction, read by any thread.
    std::string folder;
    std::string base_url;
    // Not owned: the clock has to outlive the store and its workers.
    Clock* clock = nullptr;
    int timeout_ms = 0;

    std::mutex mutex;
    std::condition_variable wake;  // a symbol was queued, or shut-down
    std::unordered_map<std::string, LogoEntry> entries;  // guarded by mutex
    std::unordered_set<std::string> in_flight;           // guarded by mutex
    std::deque<std::string> queue;                       // guarded by mutex
    // The same symbols as `queue`, kept for a quick test of membership; the two have to change
    // together.
    std::unordered_set<std::string> queued;              // guarded by mutex
    // Workers waiting for a symbol, including one just started that has not taken its first. A
    // worker leaves the count when it takes a symbol to fetch and returns to it afterwards.
    std::size_t idle_workers = 0;                        // guarded by mutex
    bool shut_down = false;                              // guarded by mutex
    Cancellation cancel;                                 // its own lock

    std::string cache_path(const std::string& symbol) const { return folder + "/" + symbol + ".png"; }
    std::int64_t now_ms() const { return clock->now_ms(); }

    // The caller holds the mutex, here and in the three functions below. The queue is searched
    // only when `queued` says the symbol is in it.
    void forget_request(const std::string& symbol) {
        in_flight.erase(symbol);
        if (queued.erase(symbol) > 0) std::erase(queue, symbol);
    }
    // A ready logo keeps its texture and the new bytes are dropped. Otherwise the entry stays
    // loading until finish_upload, with the bytes waiting for take_decoded.
    void deliver_bytes(const std::string& symbol, std::string bytes) {
        LogoEntry& entry = entries[symbol];
        if (entry.state != LogoState::ready) {
            entry.bytes = std::move(bytes);
            entry.pixels = {};
            entry.state = LogoState::loading;
        }
        forget_request(symbol);
    }
    // ensure acts on idle entries only, so the symbol is not asked for again while this store
    // lives.
    void mark_missing(const std::string& symbol) {
        LogoEntry& entry = entries[symbol];
        entry.state = LogoState::missing;
        entry.bytes.clear();
        entry.pixels = {};
        forget_request(symbol);
    }
    void retry_later(const std::string& symbol) {
        entries[symbol].note_failure(now_ms());
        forget_request(symbol);
    }
};

namespace {

// Nothing for a file that is absent, empty, unreadable or over the size limit; ensure then turns
// to the download.
std::optional<std::string> read_cached_logo(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    Result<std::string> bytes = read_whole_file(path, kMaxLogoBytes, LinkRule::refuse);
    if (!bytes.ok() || bytes.value().empty()) return std::nullopt;
    return std::move(bytes).value();
}

// Runs without the mutex and reads only the fields fixed at construction and the cancellation. 404
// and 410 mean that there is no logo; another status, a transport error or an empty body is worth
// a retry.
Fetched fetch_logo(LogoStore::Shared& shared, const std::string& symbol) {
    HttpLimits limits;
    limits.connect_timeout_ms = shared.timeout_ms;
    limits.stall_timeout_ms = shared.timeout_ms;
    // The whole request may take four times the single limit: 5,000 ms to connect allows 20,000 ms
    // in total.
    limits.total_timeout_ms = 4 * shared.timeout_ms;
    limits.max_bytes = kMaxLogoBytes;
    limits.follow_redirects = true;
    limits.https_only = true;
    std::string url = shared.base_url;
    url += "/logos/";
    url += symbol;
    url += ".png";
    Result<HttpResponse> reply = http_request("GET", url, {}, "", limits, &shared.cancel);
    if (!reply.ok()) return {};
    if (reply->status == 404 || reply->status == 410) return {FetchOutcome::missing, {}};
    if (reply->status != 200 || reply->body.empty()) return {};
    return {FetchOutcome::bytes, std::move(reply->body)};
}

// One download worker: takes queued symbols in order until shut-down.
void logo_worker(const std::shared_ptr<LogoStore::Shared>& shared) {
    for (;;) {
        std::string symbol;
        {
            std::unique_lock lock(shared->mutex);
            // The condition is tested before sleeping, so a symbol queued before this thread got
            // here is not missed.
            shared->wake.wait(lock, [&] { return shared->shut_down || !shared->queue.empty(); });
            if (shared->shut_down) return;
            symbol = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->queued.erase(symbol);
            const auto found = shared->entries.find(symbol);
            const bool settled = found != shared->entries.end() && (found->second.state == LogoState::ready ||
                                                                     found->second.state == LogoState::missing);
            // The symbol was settled or taken up since it was queued. The worker goes back to
            // waiting and is still counted idle, as the count has not been lowered yet.
            if (settled || shared->in_flight.contains(symbol)) continue;
            shared->in_flight.insert(symbol);
            --shared->idle_workers;
        }
        // Fetched with the mutex released, so the interface thread does not wait for the network.
        Fetched fetched = fetch_logo(*shared, symbol);
        bool keep = false;
        {
            std::scoped_lock lock(shared->mutex);
            keep = !shared->shut_down && fetched.outcome == FetchOutcome::bytes;
        }
        // The cache copy is written outside the lock; a failed write only
        // costs a download next run.
        if (keep) {
            std::error_code error;
            std::filesystem::create_directories(shared->folder, error);
            (void)write_file_atomic(shared->cache_path(symbol), fetched.bytes);
        }
        std::scoped_lock lock(shared->mutex);
        ++shared->idle_workers;
        shared->in_flight.erase(symbol);
        // shut_down has emptied the entries by now; going on would create one again through
        // deliver_bytes or its siblings.
        if (shared->shut_down) return;
        switch (fetched.outcome) {
            case FetchOutcome::bytes: shared->deliver_bytes(symbol, std::move(fetched.bytes)); break;
            case FetchOutcome::missing: shared->mark_missing(symbol); break;
            case FetchOutcome::retry: shared->retry_later(symbol); break;
        }
    }
}

}  // namespace

// Doubles with each failure: 1,000 ms after the first, 2,000 after the second, 4,000 after the
// third. Outside the range that is retried it is 0.
std::int64_t logo_retry_delay_ms(int attempts) {
    if (attempts < 1 || attempts >= kLogoMaxAttempts) return 0;
    return std::int64_t{500} << attempts;
}

// The form returned is the key of the entries, the queue and the cache file, so a raw symbol has
// to pass through here before any lookup.
std::optional<std::string> logo_symbol(std::string_view symbol) {
    std::optional<std::string> ticker = validate_ticker(symbol);
    if (!ticker) return std::nullopt;
    for (const char c : *ticker) {
        if (!logo_character(c)) return std::nullopt;
    }
    return ticker;
}

LogoStore::LogoStore(LogoStoreOptions options) : shared_(std::make_shared<Shared>()) {
    // The data folder may be a thread's own override: resolve it here, on
    // the thread that owns the store.
    shared_->folder = options.folder.empty() ? data_folder() + "/logos" : std::move(options.folder);
    shared_->base_url = std::move(options.base_url);
    shared_->clock = options.clock != nullptr ? options.clock : &steady_clock();
    shared_->timeout_ms = options.timeout_ms;
}

// The names are dropped, so an owner with live textures has to call shut_down itself first and
// delete what it returns.
LogoStore::~LogoStore() { (void)shut_down(); }

// Cheap enough to call on each draw: unless the entry is idle and its wait is over, it returns
// after one look under the mutex.
void LogoStore::ensure(std::string_view raw) {
    const std::optional<std::string> symbol = logo_symbol(raw);
    if (!symbol) return;
    {
        std::scoped_lock lock(shared_->mutex);
        if (shared_->shut_down) return;
        // Creates an idle entry with no wait the first time a symbol is seen, so a first call goes
        // on to load.
        LogoEntry& entry = shared_->entries[*symbol];
        if (entry.state != LogoState::idle || shared_->now_ms() < entry.retry_at_ms) return;
        // Claimed before the mutex is released, so a later call does not read the same file or
        // queue the symbol again.
        entry.state = LogoState::loading;
    }
    if (std::optional<std::string> cached = read_cached_logo(shared_->cache_path(*symbol))) {
        std::scoped_lock lock(shared_->mutex);
        if (!shared_->shut_down) shared_->deliver_bytes(*symbol, std::move(*cached));
        return;
    }
    request(*symbol);
}

// Queues a symbol unless it is settled, queued or being fetched. It does not look at retry_at_ms,
// which lets take_decoded refetch without the wait.
void LogoStore::request(const std::string& symbol) {
    bool start_worker = false;
    {
        std::scoped_lock lock(shared_->mutex);
        if (shared_->shut_down) return;
        const auto found = shared_->entries.find(symbol);
        if (found != shared_->entries.end() &&
            (found->second.state == LogoState::ready || found->second.state == LogoState::missing)) {
            return;
        }
        if (shared_->in_flight.contains(symbol) || shared_->queued.contains(symbol)) return;
        shared_->queue.push_back(symbol);
        shared_->queued.insert(symbol);
        // A thread is added only when the idle ones cannot cover the queue. Five symbols queued
        // before any worker wakes start four threads, and the fifth symbol waits for whichever
        // finishes first.
        start_worker = shared_->idle_workers < shared_->queue.size() && workers_.size() < kMaxLogoDownloads;
        // Counted before the thread exists, because its first symbol lowers the count, which is
        // unsigned and must not pass below zero.
        if (start_worker) ++shared_->idle_workers;
    }
    shared_->wake.notify_one();
    // `workers_` is used without the mutex, so request and shut_down have to be called from the
    // same thread.
    if (start_worker) workers_.emplace_back(logo_worker, shared_);
}

// Works in steps so that decoding and file removal happen with the mutex released: take the bytes,
// decode them, store the results, delete bad files, queue refetches, then hand out the pixels.
std::vector<LogoUpload> LogoStore::take_decoded() {
    std::vector<std::pair<std::string, std::string>> arrived;
    {
        std::scoped_lock lock(shared_->mutex);
        if (shared_->shut_down) return {};
        for (auto& [symbol, entry] : shared_->entries) {
            if (arrived.size() == kMaxLogoDecodesPerFrame) break;
            // The exchange leaves the entry without bytes, so it is not decoded twice; entries
            // beyond the limit keep theirs for a later call.
            if (!entry.bytes.empty()) arrived.emplace_back(symbol, std::exchange(entry.bytes, {}));
        }
    }

    std::vector<std::pair<std::string, Result<LogoPixels>>> decoded;
    decoded.reserve(arrived.size());
    for (auto& [symbol, bytes] : arrived) decoded.emplace_back(std::move(symbol), decode_logo_png(bytes));

    std::vector<std::string> refetch;
    std::vector<std::string> bad_files;
    {
        std::scoped_lock lock(shared_->mutex);
        for (auto& [symbol, pixels] : decoded) {
            // Looked up anew, since the entry may have changed while the mutex was released for
            // decoding.
            const auto found = shared_->entries.find(symbol);
            if (found == shared_->entries.end() || found->second.state == LogoState::ready ||
                found->second.state == LogoState::missing) {
                continue;
            }
            LogoEntry& entry = found->second;
            if (pixels.ok()) {
                entry.pixels = std::move(pixels).value();
                entry.attempts = 0;
                entry.retry_at_ms = 0;
                continue;
            }
            // A bad download is removed as well, since the worker wrote it to the cache before it
            // was decoded.
            bad_files.push_back(shared_->cache_path(symbol));
            // Counted as a failed attempt, so a logo that is bad each time ends as missing instead
            // of being fetched forever.
            entry.note_failure(shared_->now_ms());
            // The cached copy was bad: fetch it again now, not after the wait.
            if (entry.state == LogoState::idle) {
                // Back to loading, so that ensure does not start a second load next to the
                // refetch.
                entry.state = LogoState::loading;
                refetch.push_back(symbol);
            }
        }
    }
    // Removed before the refetch is queued; the other way round, a worker's fresh copy could be
    // the file deleted.
    for (const std::string& path : bad_files) {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    // request locks the mutex itself, so this has to run while it is not held.
    for (const std::string& symbol : refetch) request(symbol);

    std::vector<LogoUpload> uploads;
    std::scoped_lock lock(shared_->mutex);
    for (auto& [symbol, entry] : shared_->entries) {
        if (entry.pixels.width >= 1 && entry.pixels.height >= 1) {
            // Pixels leave the entry here and are handed out once; it stays loading until
            // finish_upload reports the texture.
            uploads.push_back(LogoUpload{symbol, std::exchange(entry.pixels, {})});
        }
    }
    return uploads;
}

// Returns the name the caller now has to delete: the new one when the store no longer wants it,
// the one it replaces, or 0 for none.
unsigned LogoStore::finish_upload(const std::string& symbol, LogoTexture texture) {
    std::scoped_lock lock(shared_->mutex);
    const auto found = shared_->entries.find(symbol);
    if (shared_->shut_down || found == shared_->entries.end()) return texture.name;
    LogoEntry& entry = found->second;
    // The upload failed: the pixels are already gone, so after the wait the logo is loaded again
    // from the start.
    if (texture.name == 0) {
        entry.note_failure(shared_->now_ms());
        return 0;
    }
    const unsigned replaced = entry.texture.name;
    entry.texture = texture;
    entry.attempts = 0;
    entry.retry_at_ms = 0;
    entry.state = LogoState::ready;
    return replaced;
}

std::optional<LogoTexture> LogoStore::texture(std::string_view raw) const {
    const std::optional<std::string> symbol = logo_symbol(raw);
    if (!symbol) return std::nullopt;
    std::scoped_lock lock(shared_->mutex);
    const auto found = shared_->entries.find(*symbol);
    if (found == shared_->entries.end() || found->second.state != LogoState::ready) return std::nullopt;
    return found->second.texture;
}

// Nothing for an invalid symbol and for one that has no entry yet, which differs from idle.
std::optional<LogoState> LogoStore::state(std::string_view raw) const {
    const std::optional<std::string> symbol = logo_symbol(raw);
    if (!symbol) return std::nullopt;
    std::scoped_lock lock(shared_->mutex);
    const auto found = shared_->entries.find(*symbol);
    if (found == shared_->entries.end()) return std::nullopt;
    return found->second.state;
}

// Gives up the texture names, which the caller deletes; a second call returns none.
std::vector<unsigned> LogoStore::shut_down() {
    std::vector<unsigned> textures;
    {
        std::scoped_lock lock(shared_->mutex);
        if (shared_->shut_down) return textures;
        shared_->shut_down = true;
        // Collected before the clear below, which drops the last record of these names.
        for (const auto& [symbol, entry] : shared_->entries) {
            if (entry.texture.name != 0) textures.push_back(entry.texture.name);
        }
        shared_->entries.clear();
        shared_->in_flight.clear();
        shared_->queue.clear();
        shared_->queued.clear();
    }
    // Cancelled, woken and joined with the mutex released: a worker needs it to see the flag and
    // leave, so joining under it would hang.
    shared_->cancel.cancel();
    shared_->wake.notify_all();
    workers_.clear();  // joins: a request in flight ended with the cancel
    return textures;
}

// A copy that may be out of date as soon as it returns; the order is unspecified.
std::vector<std::string> LogoStore::in_flight() const {
    std::scoped_lock lock(shared_->mutex);
    return {shared_->in_flight.begin(), shared_->in_flight.end()};
}

// A copy in the order in which the workers will take the symbols.
std::vector<std::string> LogoStore::queued() const {
    std::scoped_lock lock(shared_->mutex);
    return {shared_->queue.begin(), shared_->queue.end()};
}

}  // namespace kestrune::ui
