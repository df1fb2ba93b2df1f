#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "scout/scout_host.h"
#include "scout/scout_pick.h"

namespace kestrune {

// The desk's Scout: one pass at a time on a thread of its own, its status
// line, progress and picks, and the auto-scout schedule. It reaches the desk
// only through the ScoutHost.
//
// Threads: the UI thread calls start, set_auto_scout and the readers; the
// desk worker calls auto_scout_check; the Scout thread runs the pass; the
// desk's stop calls cancel_and_join. Every public member is safe from any
// thread, except that the Scout thread (the host's apply_scout_picks
// included) must not call start, cancel_and_join or the destructor, which
// join it.
//
// State: the running and cancel flags, the progress and the last automatic
// start are atomics; the status line and the picks sit under `state_mutex_`;
// the pre-open key under `schedule_mutex_`; the thread handle under
// `thread_mutex_`. Lock order: `schedule_mutex_` is never held while another
// lock is taken; `thread_mutex_` may be held while `state_mutex_` is taken;
// `state_mutex_` is a leaf, so the readers and the status writers may be
// called with the desk's mutex held; start, set_auto_scout and
// auto_scout_check call the host, and cancel_and_join waits for a pass that
// may need that mutex, so they are called without it. No lock of the runner
// is held while the host is called.
class ScoutRunner {
public:
    static constexpr std::string_view kIdleStatus = "Idle \u2014 run Scout to rank liquid setups";
    // Requests per minute the pass holds back from the desk's own reads.
    static constexpr int kRestReserve = 30;
    // Quote snapshots are asked for this many symbols at a time.
    static constexpr std::size_t kQuoteBatch = 100;

    // `data_folder` is the desk's: the Scout thread resolves its files there.
    // `wall` dates the universe file and reads the broker clock; `steady`
    // spaces the automatic passes.
    ScoutRunner(ScoutHost& host, std::string data_folder, Clock& wall = system_clock(),
                Clock& steady = steady_clock());
    ~ScoutRunner();
    ScoutRunner(const ScoutRunner&) = delete;
    ScoutRunner& operator=(const ScoutRunner&) = delete;

    // Starts a pass unless no broker is connected (then says so in the status
    // line) or one is running already. True when this call started it.
    bool start();
    // Asks a running pass to end at its next step, ending the broker read it
    // waits on at once; returns at once.
    void request_cancel();
    // Asks the pass to end (its broker read in flight too) and waits for its
    // thread.
    void cancel_and_join();

    bool running() const { return running_.load(); }
    bool cancel_requested() const { return cancel_.load(); }
    std::string status() const;
    float progress() const;
    std::vector<ScoutPick> results() const;

    // Replaces the status line with `progress` (clamped to 0..1) and the text;
    // logged on "SCOUT" when asked.
    void set_status(double progress, std::string text, bool log);
    // Replaces the status line alone (Apply's and the side switch's messages).
    void set_status_line(std::string text);

    // Switches auto-scout and may start a pass at once (market open, or 15 to
    // 20 minutes before the open).
    void set_auto_scout(bool on);
    // The schedule, once per desk worker pass: one pass 15 to 20 minutes
    // before each open, then one every max(auto_scout_interval_min, 15)
    // minutes while the market is open.
    void auto_scout_check();

private:
    struct ScheduleView;

    void scout_thread_main();
    void run();
    void set_status_text(std::string text, int log_level);
    ScheduleView schedule_view();

    static constexpr int kNoLog = -1;
    static constexpr std::int64_t kNoAutomaticStart = std::numeric_limits<std::int64_t>::min();

    ScoutHost& host_;
    const std::string data_folder_;
    Clock& wall_;
    Clock& steady_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    // Lent to the pass's broker reads, so a cancel need not wait for a
    // broker that does not answer; reset by start() once no pass runs.
    Cancellation reads_cancel_;  // its own lock
    std::atomic<std::int32_t> progress_permille_{0};
    std::atomic<std::int64_t> last_automatic_start_ms_{kNoAutomaticStart};  // steady clock

    mutable std::mutex state_mutex_;
    std::string status_{kIdleStatus};  // state_mutex_
    std::vector<ScoutPick> picks_;     // state_mutex_

    std::mutex schedule_mutex_;
    std::string pre_open_key_;  // schedule_mutex_

    std::mutex thread_mutex_;
    std::thread thread_;  // thread_mutex_: the running or last finished pass
};

}  // namespace kestrune
