/*
 * Finds or builds the indicator snapshot for a run of bars. Each read looks up the run's pin,
 * searches the entries first by owner and place, then by content, and builds only when both fail.
 * Pins must be set before the reads they are to help, and drop_unread closes the round by clearing
 * them along with the entries nobody read.
 */
#include "signals/books/shared_snapshots.h"

#include <algorithm>
#include <utility>

namespace kestrune {

class SharedSnapshots::Lookup {
public:
    Lookup(std::span<const Bar> bars, Pin* pin) : bars_(bars), pin_(pin) {}

    bool owned() const { return pin_ != nullptr && pin_->owner != nullptr; }
    // Call only when owned() is true, as there may be no pin to read from.
    const std::shared_ptr<const void>& owner() const { return pin_->owner; }

    // The owner keeps its bars as they were and where they were: the same
    // owner's run at the same place is the same bars.
    bool same_owned_run(const Entry& entry) const {
        return owned() && entry.owner == pin_->owner && entry.owned_bars.data() == bars_.data() &&
               entry.owned_bars.size() == bars_.size();
    }

    // Bars the entry still holds are compared as they stand; the others by
    // digest, once the lengths agree.
    bool same_bars(const Entry& entry) {
        // An entry with an owner never gets a digest, so its bars are compared directly; the owner
        // it holds keeps them readable.
        if (entry.owner) return same_bits(entry.owned_bars, bars_);
        // The count is tested first so that a run of another length costs no digest.
        return entry.digest.count == bars_.size() && entry.digest == digest();
    }

    const BarFingerprint& digest() {
        // A pinned run stays as it is until the pins go, so its digest serves
        // every read of it meanwhile.
        std::optional<BarFingerprint>& kept = pin_ != nullptr ? pin_->digest : digest_;
        if (!kept) kept = fingerprint_of(bars_);
        return *kept;
    }

private:
    std::span<const Bar> bars_;
    Pin* pin_;
    std::optional<BarFingerprint> digest_;
};

// The reference points into entries_, so use it before the next read or drop_unread, either of
// which may move or remove the entry.
SharedSnapshots::Entry& SharedSnapshots::find_or_add(std::span<const Bar> bars, SnapshotKind kind, int rsi_period,
                                                     bool paced, const std::function<UnpacedSnapshot()>& build) {
    Lookup lookup(bars, pin_of(bars));
    const auto found = [&](Entry& entry) -> Entry& {
        entry.read = true;
        return entry;
    };
    const auto same_use = [&](const Entry& entry) {
        // The paced flag keeps the two public reads apart: an entry from find_or_build carries an
        // empty pace, which intraday could not use.
        return entry.kind == kind && entry.rsi_period == rsi_period && entry.paced == paced;
    };
    if (lookup.owned()) {
        // A full pass by owner comes first, so a known run is found before any bars are compared.
        for (Entry& entry : entries_) {
            if (same_use(entry) && lookup.same_owned_run(entry)) return found(entry);
        }
    }
    // Equal bars under a new owner still match here; the entry then keeps its old owner.
    for (Entry& entry : entries_) {
        if (same_use(entry) && lookup.same_bars(entry)) return found(entry);
    }
    ++builds_;
    // The entry starts as read, so it outlives the next drop_unread. Nothing is stored if build
    // throws.
    Entry entry{kind, rsi_period, paced, {}, {}, {}, build(), true};
    if (lookup.owned()) {
        entry.owner = lookup.owner();
        entry.owned_bars = bars;
    } else {
        // A pinned run without an owner leaves this digest in its pin, where later reads pick it
        // up.
        entry.digest = lookup.digest();
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
}

const IndicatorSnapshot& SharedSnapshots::find_or_build(std::span<const Bar> bars, SnapshotKind kind, int rsi_period,
                                                        const Build& build) {
    return find_or_add(bars, kind, rsi_period, false, [&] { return UnpacedSnapshot{build(), {}}; }).snapshot.snapshot;
}

IndicatorSnapshot SharedSnapshots::intraday(const std::vector<Bar>& bars, int rsi_period, std::int64_t now_ms) {
    const Entry& entry = find_or_add(bars, SnapshotKind::intraday, rsi_period, true,
                                     [&] { return build_unpaced_snapshot(bars, rsi_period); });
    // Only the pace step sees the clock, so one kept entry serves reads at different times.
    return paced_snapshot(entry.snapshot, now_ms);
}

SharedSnapshots::Pin* SharedSnapshots::pin_of(std::span<const Bar> bars) {
    for (Pin& pin : pins_) {
        // Matches on address and length, not content, so a copy of a pinned series counts as
        // unpinned.
        if (pin.bars->data() == bars.data() && pin.bars->size() == bars.size()) return &pin;
    }
    return nullptr;
}

void SharedSnapshots::pin(const std::vector<Bar>& bars, std::shared_ptr<const void> owner) {
    // Only the vector's address is kept, so the vector must stay alive until drop_unread. If the
    // same run is pinned twice, the first pin is the one found.
    pins_.push_back(Pin{&bars, std::nullopt, std::move(owner)});
}

void SharedSnapshots::drop_unread() {
    std::erase_if(entries_, [](const Entry& entry) { return !entry.read; });
    // Clearing the marks starts a new round: an entry has to be read again before the next call to
    // survive it.
    for (Entry& entry : entries_) entry.read = false;
    pins_.clear();
}

}  // namespace kestrune
