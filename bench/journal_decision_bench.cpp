/*
 * Times journal_decision over a pass of 400 decisions in its two extremes: nothing changed since
 * the last write, and everything changed. pass_copies builds the data once before timing, and
 * inputs_of wraps each copy for the call, with the same settings and the same time on every pass.
 * Each benchmark has its own journal in a fresh temporary folder, which it removes at the end. A
 * failed write in the timed loop marks the run as an error instead of giving a figure.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/desk_decision_event.h"
#include "support/fake_clock.h"

namespace {

constexpr std::int64_t kPassMs = 1'765'897'200'000;  // 2025-12-16 10:00 Eastern
constexpr int kSymbols = 100;

// One symbol pass's copies for each of 100 symbols and 4 books, as the
// desk hands them to the journal.
struct PassCopies {
    kestrune::SymbolState row;
    kestrune::BookEvaluation lead;
    kestrune::BookEvaluation peer;
    kestrune::Quote quote;
};

std::vector<PassCopies> pass_copies() {
    std::vector<PassCopies> copies;
    for (int i = 0; i < kSymbols; ++i) {
        for (kestrune::BookKind book : kestrune::kAllBooks) {
            PassCopies c;
            c.row.symbol = "S";
            c.row.symbol += std::to_string(i);
            c.row.reasons = {"trend up", "rvol 1.8 over 1.5", "spread inside the limit"};
            c.row.last_price = 100 + i;
            c.lead.book = book;
            c.lead.evaluated = true;
            c.lead.short_side = kestrune::is_short_book(book);
            c.lead.tape.price = 100 + i;
            c.lead.tape.strategy = "Holy Grail";
            c.lead.verdict.action = kestrune::EntryAction::wait;
            c.lead.verdict.window = "ARMED";
            c.lead.verdict.gate = "trigger";
            // Scores run from 60 to 89 and repeat after 30 symbols: i = 31 gets 61.
            c.lead.verdict.score = 60 + i % 30;
            c.lead.verdict.signed_s = 0.3;
            c.lead.tape.trigger.rsi = 55;
            // Copied after lead is filled, so the peer carries the same verdict and tape and
            // differs at most in its book.
            c.peer = c.lead;
            c.peer.book = kestrune::BookKind::swing_long;
            c.quote.bid = 100 + i - 0.01;
            c.quote.ask = 100 + i + 0.01;
            copies.push_back(std::move(c));
        }
    }
    return copies;
}

// The result holds a pointer into c, so c must outlive it; the callers use it up within the same
// call expression.
kestrune::DecisionEventInputs inputs_of(const PassCopies& c, const kestrune::SettingsRecord& settings) {
    return kestrune::DecisionEventInputs{.row = c.row,
                                         .exec_block = "",
                                         .lead = c.lead,
                                         .trigger = c.lead.tape.trigger,
                                         .settings = settings,
                                         .quote = c.quote,
                                         .market_state = "open",
                                         .peer = &c.peer,
                                         .now_ms = kPassMs};
}

// The journal's folder on tmpfs where there is one, so the figure is the
// journal's and not the disk's.
std::filesystem::path bench_folder() {
    const std::filesystem::path shm = "/dev/shm";
    // mkdtemp needs the name to end in six X's and overwrites them in place, hence a mutable
    // string and not a literal.
    std::string pattern = (std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) /
                          "kestrune-journal-bench-XXXXXX";
    // An empty path means failure; both benchmarks test for it and skip before making a journal.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A pass of 400 decisions that did not change since the last one written:
// each is built and compared, none is written.
void BM_JournalDecisionPassUnchanged(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder();
    if (folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    kestrune::testing::FakeClock clock(kPassMs);
    kestrune::DecisionJournal journal(folder.string(), clock);
    journal.set_enabled(true);
    const kestrune::SettingsRecord settings;
    const std::vector<PassCopies> copies = pass_copies();
    // This untimed pass gives the journal a last decision to compare with. Without it the first
    // timed pass would write all 400 lines.
    for (const PassCopies& c : copies) (void)kestrune::journal_decision(journal, inputs_of(c, settings));
    for (auto _ : state) {
        for (const PassCopies& c : copies) {
            if (!kestrune::journal_decision(journal, inputs_of(c, settings)).ok()) state.SkipWithError("write failed");
        }
    }
    // Counts decisions, 400 to an iteration, so items per second are decisions compared per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(copies.size()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_JournalDecisionPassUnchanged)->Unit(benchmark::kMillisecond);

// A pass of 400 decisions that all changed: every one is written as a line
// of the day file. Items per second are lines per second.
void BM_JournalDecisionPassChanged(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder();
    if (folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    kestrune::testing::FakeClock clock(kPassMs);
    kestrune::DecisionJournal journal(folder.string(), clock);
    journal.set_enabled(true);
    const kestrune::SettingsRecord settings;
    std::vector<PassCopies> copies = pass_copies();
    std::int64_t pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++pass;
        // The score flips on each pass: pass 1 sets 90, pass 2 sets 40, pass 3 sets 90 again, so
        // no decision equals the one written before it. The clock is paused, so these edits stay
        // out of the figure.
        for (PassCopies& c : copies) c.lead.verdict.score = static_cast<double>(pass % 2 == 0 ? 40 : 90);
        state.ResumeTiming();
        for (const PassCopies& c : copies) {
            if (!kestrune::journal_decision(journal, inputs_of(c, settings)).ok()) state.SkipWithError("write failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(copies.size()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_JournalDecisionPassChanged)->Unit(benchmark::kMillisecond);

}  // namespace
