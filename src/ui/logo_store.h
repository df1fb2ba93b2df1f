#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/net/vendor_hosts.h"
#include "foundation/time/clock.h"
#include "ui/logo_png.h"

namespace kestrune::ui {

// Where a symbol's logo stands.
enum class LogoState {
    idle,     // never tried, or waiting for a retry
    loading,  // file read or download under way, or bytes or pixels waiting
    ready,    // uploaded as a texture
    missing,  // no logo this run
};

// An uploaded logo: the OpenGL texture name and its size.
struct LogoTexture {
    unsigned name = 0;
    int width = 0;
    int height = 0;
};

struct LogoStoreOptions {
    // The logos folder; empty: "logos" in the data folder.
    std::string folder;
    // The vendor's online host (scheme and host); logos are at
    // "/logos/<SYMBOL>.png" under it.
    std::string base_url = std::string(kOnlineHostBase);
    // Reads "now" for the retry back-off; the steady clock when null.
    Clock* clock = nullptr;
    int timeout_ms = 8'000;
};

// Decoded pixels waiting for the interface thread to upload them.
struct LogoUpload {
    std::string symbol;
    LogoPixels pixels;
};

// The wait after the first to fourth failed attempt; the fifth marks the
// logo missing.
inline constexpr int kLogoMaxAttempts = 5;
std::int64_t logo_retry_delay_ms(int attempts);

// The upper-cased symbol when its logo may be looked up: a valid ticker of
// letters, digits, '-' and '.' only; nothing for anything else.
std::optional<std::string> logo_symbol(std::string_view symbol);

// The logos' state machine without OpenGL: the file cache, the downloads on
// at most four workers with a queue behind them, the retry back-off, and the
// decoded pixels handed to the interface thread.
//
// Threads: every public member is called from the interface thread. The
// workers share one record with it (held through a shared_ptr each worker
// captures) and touch it only under its mutex; after shut_down() no worker
// starts, a request in flight is ended, and late results are dropped.
class LogoStore {
public:
    explicit LogoStore(LogoStoreOptions options = {});
    ~LogoStore();
    LogoStore(const LogoStore&) = delete;
    LogoStore& operator=(const LogoStore&) = delete;

    // Starts loading the symbol's logo when it is idle and its retry time
    // has come: from the cache file when one of 1 to 512 KiB reads, else by
    // a download.
    void ensure(std::string_view symbol);

    // Once per frame: decodes the bytes that arrived, at most four logos a
    // frame (a bad cached copy is deleted and fetched again at once), and
    // hands out the pixels ready for upload.
    std::vector<LogoUpload> take_decoded();
    // The upload's outcome: texture name 0 when none could be created.
    // Returns a texture the caller must delete (the one replaced, or the new
    // one when the store was shut down meanwhile), else 0.
    [[nodiscard]] unsigned finish_upload(const std::string& symbol, LogoTexture texture);

    std::optional<LogoTexture> texture(std::string_view symbol) const;
    // Nothing when the symbol has no entry (never looked up, or refused).
    std::optional<LogoState> state(std::string_view symbol) const;

    // Ends the downloads in flight, joins the workers and forgets every
    // entry; returns the textures to delete. Idempotent.
    [[nodiscard]] std::vector<unsigned> shut_down();

    // For tests: the symbols being downloaded and those queued behind them,
    // in queue order.
    std::vector<std::string> in_flight() const;
    std::vector<std::string> queued() const;

    struct Shared;

private:
    void request(const std::string& symbol);

    std::shared_ptr<Shared> shared_;
    std::vector<std::jthread> workers_;  // at most four; joined by shut_down()
};

}  // namespace kestrune::ui
