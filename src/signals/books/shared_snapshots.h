#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "market/market_records.h"
#include "signals/bars/bar_fingerprint.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/signal_records.h"

namespace kestrune {

// What a shared snapshot was built as from its bars.
enum class SnapshotKind {
    intraday,  // an intraday trigger or fast series, with its RSI period
    weekly,    // the weeks of a daily series
};

// The indicator snapshots of one symbol's bar series, kept from one symbol
// pass to the next: the two day books read one series, the two swing books
// another and all four the same daily bars, and a 1-minute series changes
// once a minute while the desk passes over it far more often. Building a
// snapshot is most of a decision's time, so each is kept with the very bars
// it was built from (with its kind and RSI period) and built again only when
// a bar is added, revised or dropped. Bars pinned with an owner are known by
// that owner, which the snapshot then keeps alive: its bars can neither change
// nor be freed, so a later read of them is found without reading a bar, and a
// new series the desk made when a bar closed is built without reading its bars
// twice. Other bars are known by their digest. One thread at a time.
class SharedSnapshots {
public:
    using Build = std::function<IndicatorSnapshot()>;

    // The snapshot `build` gives for `bars`, built the first time it is
    // asked for. `build` must read nothing but the bars (no clock).
    const IndicatorSnapshot& find_or_build(std::span<const Bar> bars, SnapshotKind kind, int rsi_period,
                                           const Build& build);

    // build_indicator_snapshot(bars, rsi_period) at now_ms: the bars' work
    // is kept, the pace of a last bar still forming is read at now_ms.
    IndicatorSnapshot intraday(const std::vector<Bar>& bars, int rsi_period, std::int64_t now_ms);

    // Declares `bars` unchanged, in place, until the next drop_unread(): the
    // digest of the whole series is then taken once however many books read
    // it. An `owner` holding the bars and never changing them (a shared
    // immutable series) makes them known by the owner instead: no digest is
    // taken, and a snapshot of them is found again while the same owner pins
    // the same bars.
    void pin(const std::vector<Bar>& bars, std::shared_ptr<const void> owner = nullptr);

    // Forgets the snapshots no read asked for since the last call (series
    // that moved on or that the desk no longer reads) and the pins.
    void drop_unread();

    std::size_t held() const { return entries_.size(); }
    std::size_t builds() const { return builds_; }

private:
    struct Entry {
        SnapshotKind kind = SnapshotKind::intraday;
        int rsi_period = 0;
        bool paced = false;  // built by intraday(); find_or_build's leave the pace unused
        // The bars it was built from: kept by their owner, or known by their
        // digest when they had none.
        std::shared_ptr<const void> owner;
        std::span<const Bar> owned_bars;
        BarFingerprint digest;
        UnpacedSnapshot snapshot;
        bool read = true;
    };
    struct Pin {
        const std::vector<Bar>* bars = nullptr;
        std::optional<BarFingerprint> digest;
        std::shared_ptr<const void> owner;
    };
    // The bars of one read and, when they are not known by an owner, their
    // digest, taken only once an entry needs it.
    class Lookup;

    Entry& find_or_add(std::span<const Bar> bars, SnapshotKind kind, int rsi_period, bool paced,
                       const std::function<UnpacedSnapshot()>& build);
    Pin* pin_of(std::span<const Bar> bars);

    std::vector<Entry> entries_;  // a handful: one per series and period
    std::vector<Pin> pins_;
    std::size_t builds_ = 0;
};

}  // namespace kestrune
