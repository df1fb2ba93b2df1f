/*
 * Keeps a per-thread list of held locks in debug builds and aborts on an acquire that breaks the
 * level order. RankedMutex notes an acquire before it blocks, so a bad order is reported instead
 * of hanging.
 */
#include "desk/lock_order.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace kestrune::lock_order {
namespace {

struct Held {
    LockLevel level;
    const void* lock;
};

thread_local std::vector<Held> held_locks;

[[noreturn]] void out_of_order(LockLevel taken, LockLevel held) {
    std::fprintf(stderr, "lock order broken: level %d taken while holding level %d\n", static_cast<int>(taken),
                 static_cast<int>(held));
    std::abort();
}

}  // namespace

void note_acquire(LockLevel level, const void* lock, bool reentrant) {
    for (const Held& held : held_locks) {
        // Only the same lock's entries are skipped: retaking engine (50) while also holding
        // settings (52) still aborts.
        if (held.lock == lock && reentrant) continue;
        if (static_cast<int>(held.level) >= static_cast<int>(level)) out_of_order(level, held.level);
    }
    held_locks.push_back(Held{level, lock});
}

void note_held(LockLevel level, const void* lock) { held_locks.push_back(Held{level, lock}); }

void note_release(const void* lock) {
    for (auto it = held_locks.rbegin(); it != held_locks.rend(); ++it) {
        if (it->lock == lock) {
            // A reverse iterator's base is one past its element, hence the next. Searching newest
            // first removes one entry per unlock of a re-entrant lock.
            held_locks.erase(std::next(it).base());
            return;
        }
    }
}

}  // namespace kestrune::lock_order

#endif
