#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/net/vendor_hosts.h"
#include "foundation/settings/settings_record.h"
#include "foundation/time/clock.h"
#include "signals/calibration/pwin_query.h"
#include "signals/calibration/pwin_table.h"

namespace kestrune {

// The win-probability table of the live calibration file and the hook that
// fetches newer documents. The process has one (`pwin_calibration()`); tests
// make their own.
//
// Threads: every member may be called from any thread. The table lock covers
// a whole lookup (its lazy load included) and the swap of a reload; the hook
// lock only the replacement or copy of the hook, which is called outside it,
// so a hook blocked on the network never blocks lookups. The refresh lock
// makes refreshes (and applications of a staged file) take turns, since
// their file steps share the staged and live files; it is taken first and
// never while another of these locks is held.
class PwinCalibration {
public:
    explicit PwinCalibration(std::string origin_base = std::string(kUpdateSiteBase),
                             const Clock& clock = system_clock());

    // Loads the live file of the calling thread's data folder on first use
    // (a file that is missing or fails leaves the table empty, and lookups
    // answer with the regime prior), then answers from the table.
    PwinResult lookup(const PwinQuery& query, int min_samples, int shrink_k);

    // Re-reads the live file; when it is missing or unreadable the previous
    // table stays.
    void reload();

    // Runs the fetch hook (the origin download when none is set), then
    // promotion and reload. Blocks on the network: never on the interface
    // thread.
    void refresh();

    // Promotion of a staged file and reload, without any download: what a
    // start-up may do before the network is asked.
    void apply_staged();

    void set_fetch_hook(std::function<void()> hook);
    // Where the download without a hook goes.
    const std::string& origin_base() const { return origin_base_; }

    // Moves on whenever the table lookups answer from changes (its first load
    // and every reload that replaced it): an answer kept under one
    // generation is what a lookup would give again until the next.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    void apply_staged_locked();

    const std::string origin_base_;
    const Clock& clock_;

    std::mutex refresh_mutex_;

    std::mutex table_mutex_;
    PwinTable table_;
    bool loaded_ = false;
    std::atomic<std::uint64_t> generation_{0};

    std::mutex hook_mutex_;
    std::function<void()> fetch_hook_;
};

// The process's calibration.
PwinCalibration& pwin_calibration();

// The process's calibration, with the book's `probability_min_samples` and
// `probability_shrink_k`.
PwinResult pwin_lookup(const PwinQuery& query, const SettingsRecord& settings);
std::uint64_t pwin_generation();
void pwin_reload();
void pwin_refresh();
void pwin_set_fetch_hook(std::function<void()> hook);

}  // namespace kestrune
