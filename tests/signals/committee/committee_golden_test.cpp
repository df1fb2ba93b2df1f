/*
 * Runs the whole committee on recorded bars and compares the dumped verdicts with pinned text
 * files, so any shift in a verdict shows as a text difference. A base tape is built from the
 * fixture, copied per book or per variant, adjusted, evaluated and dumped under a heading. A third
 * test needs no pinned file: it compares verdicts that reuse panels already heard with verdicts
 * computed afresh. Each test works inside its own temporary data folder.
 */
#include "signals/committee/committee.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "signals/bars/bar_resampling.h"
#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/market_regime_classifier.h"
#include "signals/verdict_dump.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

// The fixture's intraday bars as the trigger series, its daily bars as the
// higher timeframe and as the market index.
BookTape fixture_tape() {
    const std::vector<Bar> intraday = testing::load_bars("intraday_bars.csv");
    const std::vector<Bar> daily = testing::load_bars("daily_bars.csv");
    // Sets the present to five minutes (300,000 ms) after the last bar's timestamp, so the
    // snapshot does not depend on the day the test runs.
    const testing::FakeClock clock(intraday.back().t_ms + 5 * 60 * 1000);

    BookTape base;
    base.trigger = build_indicator_snapshot(intraday, 14, clock);
    base.daily = build_daily_snapshot(daily);
    base.weekly = build_htf_snapshot(weekly_from_daily(daily));
    base.regime = classify_market_regime(daily, {});
    base.price = intraday.back().close;
    base.symbol = "KSTR";
    base.strategy = "Buy The Dip Uptrend";
    // Must come after the trigger snapshot is built, which would otherwise overwrite it. The
    // thin-volume variant relies on this value being under its minimum of 2.
    base.trigger.rvol = 1.8;
    return base;
}

// The fixture's tape for four books under their default settings. Any
// change that moves a verdict shows up here.
std::string verdicts_of_fixture() {
    const BookTape base = fixture_tape();

    std::string out;
    for (const BookKind book : kAllBooks) {
        // A copy per book, so the side and book flags of one never reach the next.
        BookTape tape = base;
        tape.book = book;
        tape.day_book = is_day_book(book);
        tape.short_side = is_short_book(book);
        SettingsRecord settings;
        // Switched off here and in the variants, so the pinned text does not depend on that bloc.
        settings.enable_probability_bloc = false;
        out += "# " + book_kind_name(book) + "\n" + testing::dump(evaluate_committee(tape, settings));
    }
    return out;
}

// The fixture's day books pushed over their entry lines by a live micro
// score, then moved across the committee's gates and size cuts one at a
// time, so the pinned dumps reach the lines the plain fixture never fires.
struct Variant {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. One
    // that needs a capture would not convert.
    void (*change)(BookTape&, SettingsRecord&);
};

struct VariantTape {
    std::string name;
    BookTape tape;
    SettingsRecord settings;
};

std::vector<VariantTape> variant_tapes() {
    BookTape base = fixture_tape();
    // Set once, since both books used below are day books.
    base.day_book = true;
    base.micro_score = 0.4;

    // The first row changes nothing and records the default entry model as a baseline. Later rows
    // that test a gate or size cut often switch to the committee model first, so compare them with
    // the plain committee row. Names and order end up in the dump, so renaming or moving a row
    // changes the pinned file.
    const Variant variants[] = {
        {"permission_trigger", [](BookTape&, SettingsRecord&) {}},
        {"committee", [](BookTape&, SettingsRecord& s) { s.entry_model = "committee"; }},
        {"quorum", [](BookTape&, SettingsRecord& s) { s.entry_model = "quorum"; }},
        {"score_only", [](BookTape&, SettingsRecord& s) { s.entry_model = "score_only"; }},
        {"committee_drawdown_5", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             t.drawdown_pct = 5;
         }},
        {"committee_drawdown_10", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             t.drawdown_pct = 10;
         }},
        {"committee_near_event", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             t.event_near = true;
         }},
        {"committee_thin_rvol", [](BookTape&, SettingsRecord& s) {
             s.entry_model = "committee";
             s.day_rvol_min = 2;
         }},
        {"committee_weekly_rsi_extreme", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             // Picks the extreme that is stretched for the book's own side, so short_side must
             // already be set when this runs.
             t.weekly.rsi = t.short_side ? 10 : 90;
         }},
        {"spread_veto", [](BookTape& t, SettingsRecord& s) {
             s.max_spread_pct = 0.5;
             // Just over the limit of 0.5 set on the line above.
             t.spread_pct = 0.51;
         }},
        {"regime_unknown", [](BookTape& t, SettingsRecord&) { t.regime.regime_name = "UNKNOWN"; }},
        {"session_closed", [](BookTape& t, SettingsRecord&) { t.session_size_factor = 0; }},
        {"regime_bull_quiet", [](BookTape& t, SettingsRecord&) { t.regime.regime_name = "BULL_QUIET"; }},
        {"mean_reversion_bull_tape", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             t.strategy = "Mean Reversion";
             t.micro_score = 1;
             t.regime.regime_name = "BULL_QUIET";
         }},
        {"mean_reversion_bear_tape", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             // Removes the base score requirement, so a weak score alone does not hide what the
             // bear regime does to the entry.
             s.min_score = 0;
             t.strategy = "Mean Reversion";
             t.micro_score = 1;
             t.regime.regime_name = "BEAR";
         }},
        {"mean_reversion_bear_volatile_tape", [](BookTape& t, SettingsRecord& s) {
             s.entry_model = "committee";
             s.min_score = 0;
             t.strategy = "Mean Reversion";
             t.micro_score = 1;
             t.regime.regime_name = "BEAR_VOLATILE";
         }},
    };
    std::vector<VariantTape> tapes;
    for (const Variant& variant : variants) {
        for (const BookKind book : {BookKind::day_long, BookKind::day_short}) {
            // Empty braces give each tape fresh default settings, so a variant never inherits a
            // change from the one before.
            VariantTape v{std::string(variant.name) + " " + book_kind_name(book), base, {}};
            v.tape.book = book;
            v.tape.short_side = book == BookKind::day_short;
            v.settings.enable_probability_bloc = false;
            // Runs last so that it can read the side and override any default set above.
            variant.change(v.tape, v.settings);
            tapes.push_back(std::move(v));
        }
    }
    return tapes;
}

std::string variants_of_fixture() {
    std::string out;
    for (const VariantTape& v : variant_tapes()) {
        out += "# " + v.name + "\n" + testing::dump(evaluate_committee(v.tape, v.settings));
    }
    return out;
}

// The blocked-entry shadow hears the committee again with gates waived. The
// panels heard on the tape as built serve that reading, which must then be
// the verdict a committee hearing the waived tape afresh gives: on every
// variant, with every gate and each alone waived.
std::string waived_readings(bool panels_kept) {
    std::string out;
    for (const VariantTape& v : variant_tapes()) {
        // Starts empty for each variant and is filled by the first evaluation. Panels must not
        // carry over to another variant, whose tape differs.
        std::optional<HeardPanels> heard;
        out += "# " + v.name + "\n" + testing::dump(evaluate_committee(v.tape, v.settings, heard));
        for (const int waived : {kGateBypassAll, kGateBypassVeto, kGateBypassPermission, kGateBypassKnifeShield,
                                 kGateBypassToxicFlow}) {
            // Only the waiver differs from the tape the panels were heard on; that is what makes
            // reusing them a fair comparison.
            BookTape again = v.tape;
            again.gate_bypass = waived;
            std::optional<HeardPanels> fresh;
            out += "# waived " + std::to_string(waived) + "\n" +
                   testing::dump(evaluate_committee(again, v.settings, panels_kept ? heard : fresh));
        }
    }
    return out;
}

std::string read_fixture(const std::string& name) {
    // Binary mode keeps line endings as stored, because the comparison is exact to the byte.
    std::ifstream in(std::string(test_paths::fixtures_dir()) + "/committee/" + name, std::ios::binary);
    // ASSERT cannot be used in a function that returns a value. A missing file is reported here,
    // and the empty text then fails the comparison as well.
    EXPECT_TRUE(in.good()) << "missing golden file " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommitteeGolden, FixtureBarsGiveThePinnedVerdicts) {
    testing::TempDir dir;
    // Declared after the directory, so it is destroyed first and the data folder is released
    // before the directory goes.
    ScopedDataFolder folder(dir.str());
    EXPECT_EQ(verdicts_of_fixture(), read_fixture("fixture_verdicts.txt"));
}

TEST(CommitteeGolden, VariantsReachTheGatesAndSizeCuts) {
    testing::TempDir dir;
    ScopedDataFolder folder(dir.str());
    EXPECT_EQ(variants_of_fixture(), read_fixture("fixture_variants.txt"));
}

TEST(CommitteeGolden, AWaivedReadingOnThePanelsAlreadyHeardIsTheFreshVerdict) {
    testing::TempDir dir;
    ScopedDataFolder folder(dir.str());
    // Both sides include the unwaived verdicts too, so the outputs can differ only where reused
    // panels change a waived reading.
    EXPECT_EQ(waived_readings(true), waived_readings(false));
}

}  // namespace
}  // namespace kestrune
