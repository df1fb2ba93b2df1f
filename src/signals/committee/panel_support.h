#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "signals/committee/votes.h"
#include "signals/signal_records.h"

// What the cluster panels share: their item lists, bloc scores, snapshot
// choices and the rules by which a panel's running label may change.
namespace kestrune::panel {

inline constexpr double kDeadBand = 0.08;

struct Items {
    // Room for the longest panel's items, so a panel allocates its list once.
    Items() { list.reserve(12); }
    std::vector<Vote> list;
    void add(double value, double weight, std::string_view label = {}) { list.push_back({value, weight, label}); }
    Vote finish() const { return finish_panel(list, kDeadBand); }
};

// The daily snapshot when valid, else the trigger snapshot.
const IndicatorSnapshot& daily_or_trigger(const BookTape& tape);

// The book's regime class ("TRANSITION" when none).
std::string regime_class(const BookTape& tape);

struct Structure {
    bool bull = false;
    bool bear = false;
};
// Price against the DI lines, the 50-day average and the smoothed close of
// the daily (or trigger) snapshot; both can hold at once.
Structure structure_of(const BookTape& tape);

// The sellers lead a fired short squeeze: the daily snapshot when it has a
// 50-day average, else the trigger one, with -DI above 1.15 x +DI and price
// under that average when there is one.
bool sellers_lead_squeeze(const BookTape& tape);

// A panel's running label: it starts at a fixed text, and each item either
// sets it outright, sets it only while it still holds its start, or sets it
// unless it already holds one of a few stronger labels. Labels are the
// panels' fixed words, so views of them are kept.
class RunningLabel {
public:
    explicit RunningLabel(std::string_view start) : start_(start), value_(start) {}
    void set(std::string_view label) { value_ = label; }
    void set_while_start(std::string_view label) {
        if (value_ == start_) value_ = label;
    }
    void set_unless(std::string_view label, std::initializer_list<std::string_view> stronger) {
        for (const std::string_view s : stronger) {
            if (value_ == s) return;
        }
        value_ = label;
    }
    bool holds(std::string_view label) const { return value_ == label; }
    std::string_view value() const { return value_; }

private:
    std::string_view start_;
    std::string_view value_;
};

}  // namespace kestrune::panel
