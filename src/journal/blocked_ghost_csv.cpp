/*
 * Writes one ghost as a line of comma-separated values and holds the header that names the
 * columns. blocked_ghost_csv_row chains calls on CsvRow, whose methods format a value and pass it
 * to put, which adds the comma. Column order is simply the order of those calls and nothing checks
 * it against the header, so a column added or moved must change in both.
 */
#include "journal/blocked_ghost_csv.h"

#include <string>
#include <vector>

#include "foundation/text/number_text.h"
#include "journal/blocked_ghost.h"
#include "journal/csv_quote.h"
#include "signals/committee/block_labels.h"

namespace kestrune {
namespace {

// Keeps a whole list in one column: "a" and "b" become a;b, and an empty list gives an empty text.
std::string csv_joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ';';
        out += texts[i];
    }
    return out;
}

// Builds the row field by field, commas between.
class CsvRow {
public:
    CsvRow& raw(const std::string& text) { return put(csv_field(text)); }
    CsvRow& quoted(const std::string& text) { return put(csv_quote(text)); }
    CsvRow& number(double value) { return put(format_general(value, 10)); }
    CsvRow& integer(std::int64_t value) { return put(std::to_string(value)); }
    // Moves the finished line out, so it must be the last call on a row.
    std::string take() { return std::move(line_); }

private:
    // A flag marks the first field because testing for an empty line would drop the comma after an
    // empty first field.
    CsvRow& put(const std::string& field) {
        if (!first_) line_ += ',';
        first_ = false;
        line_ += field;
        return *this;
    }
    std::string line_;
    bool first_ = true;
};

}  // namespace

const char* const kBlockedGhostCsvHeader =
    "id,symbol,book,side,mode,layer,block_code,block_label,block_detail,also_blocked,open_utc_ms,close_utc_ms,"
    "action,window,gate,score,signed_s,size_mult,bloc_agree,momentum,trend,volatility,flow,pattern,structure,"
    "macro,mom_v,trend_v,vol_v,flow_v,pat_v,struct_v,mac_v,strategy,lead,exit_rule,regime,entry_px,stop_px,"
    "target_px,initial_risk,exit_px,exit_reason,r_gross,r_net,pct,mfe_r,mae_r,mfe_pct,mae_pct,verdict,trims";

std::string blocked_ghost_csv_row(const BlockedGhost& g) {
    CsvRow row;
    row.quoted(g.id).raw(g.symbol).raw(g.book).raw(g.side).raw(g.mode).raw(g.layer).raw(g.block_code);
    row.quoted(block_label(g.block_code)).quoted(g.block_detail).quoted(csv_joined(g.also_blocked));
    // Times go through integer, since number keeps 10 digits and would round a 13-digit epoch time
    // in ms.
    row.integer(g.open_ms).integer(g.close_ms);
    row.raw(g.action).raw(g.window).raw(g.gate);
    row.number(g.score).number(g.signed_s).number(g.size_mult).integer(g.bloc_agree);
    row.number(g.momentum).number(g.trend).number(g.volatility).number(g.flow).number(g.pattern);
    row.number(g.structure).number(g.macro);
    row.quoted(g.mom_v).quoted(g.trend_v).quoted(g.vol_v).quoted(g.flow_v).quoted(g.pat_v).quoted(g.struct_v);
    row.quoted(g.mac_v);
    row.quoted(g.strategy).quoted(g.lead).raw(g.exit_rule).quoted(g.regime);
    row.number(g.entry_px).number(g.stop_px).number(g.target_px).number(g.initial_risk).number(g.exit_px);
    row.quoted(g.exit_reason);
    row.number(g.r_gross).number(g.r_net).number(g.pct).number(g.mfe_r).number(g.mae_r).number(g.mfe_pct);
    row.number(g.mae_pct);
    row.raw(g.verdict).quoted(csv_joined(g.trims));
    return row.take();
}

}  // namespace kestrune
