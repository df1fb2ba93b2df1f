#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

// The order in which the desk's locks are taken, outermost first. A thread
// holding a lock may take only locks of a higher level, never the reverse:
//
//   lifecycle          connect, start, stop, arm, the live/paper switch, import
//                      (never the worker, so a command may join it)
//   desk operations    the worker around each symbol pass, each sync and each
//                      manual order; other threads only try it and, when
//                      busy, set resync and wake
//   sync               one broker sync at a time (BrokerSync)
//   watchlist          one Monitor edit at a time (Add, Remove, the Scout
//                      side, Apply, the watchlist sync), from its first read
//                      of the list to its settings save; no Monitor edit
//                      takes desk operations: a pass's write-back keeps an
//                      edit that raced it
//   save               settings.json and the reload guard
//   desk writes        the files a booking or a sync decided under
//                      Engine::mutex (fill claims, trade records, fills log,
//                      ledger, day trades, settlements, row saves, equity
//                      peak, the paper book's files of the stops a
//                      booking's mark fired), written in the order they
//                      were decided once
//                      Engine::mutex is let go; it is taken before
//                      Engine::mutex, never under it, so no quote waits on
//                      a disk and the check below catches a write queued
//                      by a thread that still holds the desk
//   Engine::mutex      recursive; the desk's records and rows
//   settings           the desk and book settings records, the gate counts
//                      and the desk note (DeskSettings)
//   account            the account book: balances, equity peak, session anchor
//   context            the market context: clock, regime, sectors, borrow list
//   history            the 1-minute history queue
//   minute             the 1-minute bar builders
//   bar changed        the trigger-series cache
//   leaf               everything else: refresh, bar builders, arm, positions
//                      cache, desk lock, live adapter, the fill books' write
//                      queue, the broker sync's flat reads, the symbol
//                      pass's indicator snapshots, the manual orders'
//                      queue; and the locks of the members' own classes
//                      (paper broker, state store, ledger, day-trade book,
//                      cash settlements, equity history, tick recorder)
//
// Two leaf locks are never held together, so `arm_mutex` and the day-trade
// book's lock are never held while Engine::mutex is taken. No thread is
// joined while it holds desk operations or sync.
//
// Debug builds check the order on every lock of a RankedMutex; release
// builds compile the check away.
namespace kestrune {

enum class LockLevel : int {
    lifecycle = 10,
    desk_operations = 20,
    sync = 30,
    watchlist = 35,
    save = 40,
    desk_writes = 45,
    engine = 50,
    settings = 52,
    account = 54,
    context = 56,
    history = 60,
    minute = 61,
    bar_changed = 62,
    leaf = 70,
};

namespace lock_order {

#ifndef NDEBUG
// Records that the calling thread takes a lock of this level (aborting when
// it already holds one of the same or a higher level; `reentrant` allows the
// same lock again) and, on release, that it let it go.
void note_acquire(LockLevel level, const void* lock, bool reentrant);
// Records a lock taken by a try, which cannot wait and so cannot deadlock:
// its order is not checked, only what is taken under it.
void note_held(LockLevel level, const void* lock);
void note_release(const void* lock);
#else
inline void note_acquire(LockLevel, const void*, bool) {}
inline void note_held(LockLevel, const void*) {}
inline void note_release(const void*) {}
#endif

}  // namespace lock_order

// A mutex that knows its place in the order above. Works with
// std::scoped_lock and std::unique_lock like the mutex it wraps. A
// re-entrant one also knows whether the calling thread holds it.
template <LockLevel Level, typename Mutex = std::mutex>
class RankedMutex {
public:
    static constexpr bool kReentrant = std::is_same_v<Mutex, std::recursive_mutex>;

    void lock() {
        lock_order::note_acquire(Level, this, kReentrant);
        mutex_.lock();
        note_owner();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        lock_order::note_held(Level, this);
        note_owner();
        return true;
    }
    void unlock() {
        lock_order::note_release(this);
        if constexpr (kReentrant) {
            if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
        }
        mutex_.unlock();
    }
    // Only the owner writes the owner's id, so a thread reads its own id
    // there exactly while it holds the lock.
    bool held_by_this_thread() const
        requires kReentrant
    {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    void note_owner() {
        if constexpr (kReentrant) {
            if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
    }

    Mutex mutex_;
    // Re-entrant only: the holding thread and how often it holds the lock
    // (depth_ is touched by the holder alone).
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

}  // namespace kestrune
