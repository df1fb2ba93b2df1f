/*
 * Holds the win-probability table in memory and swaps in another on reload. A lookup reads the
 * table under `table_mutex_` and loads it on first use; a refresh fetches, promotes the staged
 * file and reloads, with `refresh_mutex_` held from start to end. The free functions at the end
 * pass their calls on to one shared instance.
 */
#include "signals/calibration/pwin_calibration.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_files.h"

namespace kestrune {

PwinCalibration::PwinCalibration(std::string origin_base, const Clock& clock)
    : origin_base_(std::move(origin_base)), clock_(clock) {}

PwinResult PwinCalibration::lookup(const PwinQuery& query, int min_samples, int shrink_k) {
    std::scoped_lock lock(table_mutex_);
    if (!loaded_) {
        // Set even if the load fails, so lookups do not retry the file each time; only `reload`
        // reads it again.
        loaded_ = true;
        // Only a whole table is taken: a file that fails part-way must not
        // leave some buckets answering without their parents.
        Result<PwinTable> table = pwin_load_file(data_file_path(kPwinLiveFile));
        if (table.ok()) table_ = std::move(table.value());
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    return pwin_answer(table_, query, min_samples, shrink_k);
}

void PwinCalibration::reload() {
    // Read before the lock so lookups wait only for the swap.
    Result<PwinTable> table = pwin_load_file(data_file_path(kPwinLiveFile));
    std::scoped_lock lock(table_mutex_);
    loaded_ = true;
    if (!table.ok()) {
        // No file yet is the first start's normal state, not a failure.
        if (table.code() != ErrorCode::not_found) log_error("PROB", "Keeping prior p_win buckets after failed reload");
        return;
    }
    table_ = std::move(table.value());
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void PwinCalibration::refresh() {
    std::scoped_lock refreshing(refresh_mutex_);
    std::function<void()> hook;
    {
        std::scoped_lock lock(hook_mutex_);
        hook = fetch_hook_;
    }
    // `refresh_mutex_` is still held here and is not recursive, so a hook must not call `refresh`
    // or `apply_staged`.
    if (hook) {
        hook();
    } else {
        pwin_fetch_origin(origin_base_, clock_);
    }
    apply_staged_locked();
}

void PwinCalibration::apply_staged() {
    std::scoped_lock refreshing(refresh_mutex_);
    apply_staged_locked();
}

void PwinCalibration::apply_staged_locked() {
    // The fetch's outcome is not consulted, because a file staged earlier may still be waiting.
    pwin_promote();
    reload();
}

void PwinCalibration::set_fetch_hook(std::function<void()> hook) {
    std::scoped_lock lock(hook_mutex_);
    fetch_hook_ = std::move(hook);
}

PwinCalibration& pwin_calibration() {
    static PwinCalibration calibration;
    return calibration;
}

// The generation does not move when these two settings change, so an answer kept by generation
// must be tied to their values as well.
PwinResult pwin_lookup(const PwinQuery& query, const SettingsRecord& settings) {
    return pwin_calibration().lookup(query, settings.probability_min_samples, settings.probability_shrink_k);
}

std::uint64_t pwin_generation() { return pwin_calibration().generation(); }

void pwin_reload() { pwin_calibration().reload(); }

void pwin_refresh() { pwin_calibration().refresh(); }

void pwin_set_fetch_hook(std::function<void()> hook) { pwin_calibration().set_fetch_hook(std::move(hook)); }

}  // namespace kestrune
