#include "market/tradier/tradier_replies.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"
#include "foundation/text/number_text.h"
#include "foundation/time/time_text.h"
#include "market/tradier/tradier_replies_common.h"

namespace kestrune {

using namespace tradier_detail;

namespace {

// Epoch ms from a "timestamp" member: ten digits are seconds, thirteen are
// milliseconds. 0 when it gives no usable time.
std::int64_t timestamp_ms(const nlohmann::json& field) {
    std::int64_t value = 0;
    if (field.is_number_integer() || field.is_number_unsigned()) {
        value = field.is_number_unsigned() ? saturating_int64(static_cast<double>(field.get<std::uint64_t>()))
                                           : field.get<std::int64_t>();
    } else if (field.is_number_float()) {
        value = saturating_int64(field.get<double>());
    } else if (field.is_string()) {
        value = read_leading_int(field.get_ref<const std::string&>()).value_or(0);
    }
    if (value <= 0) return 0;
    return value <= 100'000'000'000 ? value * 1000 : value;
}

// Epoch ms of an Eastern wall-clock text ("YYYY-MM-DD" with an optional
// "THH:MM"), 0 when it does not read.
std::int64_t eastern_text_ms(const nlohmann::json& row, std::string_view key) {
    const nlohmann::json* field = member(row, key);
    if (field == nullptr || !field->is_string()) return 0;
    std::int64_t seconds = parse_eastern_datetime(field->get_ref<const std::string&>());
    return seconds > 0 ? seconds * 1000 : 0;
}

std::int64_t bar_time_ms(const nlohmann::json& row) {
    if (const nlohmann::json* stamp = present(row, "timestamp")) {
        if (std::int64_t t = timestamp_ms(*stamp); t > 0) return t;
    }
    if (std::int64_t t = eastern_text_ms(row, "time"); t > 0) return t;
    // Daily and weekly history rows carry only their date; the bar starts at
    // midnight Eastern of that date.
    return eastern_text_ms(row, "date");
}

// The "securities" list of a lookup, search or easy-to-borrow reply.
std::vector<const nlohmann::json*> security_list(const nlohmann::json& root) {
    const nlohmann::json* securities = present(root, "securities");
    if (securities == nullptr || securities->is_string()) return {};
    if (const nlohmann::json* security = member(*securities, "security")) return as_list(security);
    return as_list(securities);
}

}  // namespace

Result<Quote> parse_tradier_quote(const nlohmann::json& element, std::int64_t now_ms) {
    if (!element.is_object()) return Result<Quote>::failure("Tradier quote is not an object");
    Quote quote;
    if (!read_text_member(element, "symbol", quote.symbol))
        return Result<Quote>::failure("Tradier quote symbol is not a text");
    if (!read_text_member(element, "description", quote.description))
        return Result<Quote>::failure("Tradier quote description is not a text");

    quote.last = json_first_number(element, {"last", "close", "prevclose"});
    quote.premarket_price = json_first_number(element, {"premarket_price"});
    quote.bid = json_first_number(element, {"bid"});
    quote.ask = json_first_number(element, {"ask"});
    quote.volume = json_first_number(element, {"volume"});
    quote.average_volume = json_first_number(element, {"average_volume"});
    quote.bid_size = json_first_number(element, {"bidsize", "bidsz", "bid_size"});
    quote.ask_size = json_first_number(element, {"asksize", "asksz", "ask_size"});
    quote.source = "quote";

    if (quote.last <= 0) {
        if (quote.premarket_price > 0) {
            quote.last = quote.premarket_price;
        } else if (quote.bid > 0 && quote.ask > 0 && !quote_crossed(quote)) {
            quote.last = (quote.bid + quote.ask) * 0.5;
        } else {
            quote.last = json_first_number(element, {"open"});
        }
    }
    quote.updated_ms = now_ms;
    return Result<Quote>::success(std::move(quote));
}

TradierQuotesReply parse_tradier_quotes(std::string_view body, std::int64_t now_ms) {
    TradierQuotesReply reply;
    nlohmann::json root = json_parse(body);
    if (root.is_discarded()) {
        reply.error = "Tradier quotes reply is not JSON";
        return reply;
    }
    const nlohmann::json* quotes = present(root, "quotes");
    if (quotes == nullptr) return reply;
    const nlohmann::json* entries = present(*quotes, "quote");
    for (const nlohmann::json* entry : as_list(entries)) {
        Result<Quote> quote = parse_tradier_quote(*entry, now_ms);
        if (!quote.ok()) {
            reply.error = quote.error();
            return reply;
        }
        reply.quotes.push_back(std::move(quote).value());
    }
    return reply;
}

const nlohmann::json& tradier_bar_rows(const nlohmann::json& reply) {
    static const nlohmann::json no_rows = nlohmann::json::array();
    const nlohmann::json* series = member(reply, "series");
    if (series != nullptr && series->is_object()) {
        if (const nlohmann::json* data = present(*series, "data")) return *data;
    }
    const nlohmann::json* history = member(reply, "history");
    if (history != nullptr && history->is_object()) {
        if (const nlohmann::json* day = present(*history, "day")) return *day;
    }
    return no_rows;
}

std::vector<Bar> parse_tradier_bars(const nlohmann::json& reply) {
    std::vector<Bar> bars;
    const nlohmann::json& rows = tradier_bar_rows(reply);
    if (!rows.is_object() && !rows.is_array()) return bars;
    std::vector<const nlohmann::json*> list = as_list(&rows);
    bars.reserve(list.size());
    for (const nlohmann::json* row : list) {
        if (!row->is_object()) continue;
        Bar bar;
        bar.open = json_first_number(*row, {"open"});
        bar.high = json_first_number(*row, {"high"});
        bar.low = json_first_number(*row, {"low"});
        bar.close = json_first_number(*row, {"close", "price"});
        bar.volume = json_first_number(*row, {"volume"});
        if (bar.close <= 0) continue;
        bar.t_ms = bar_time_ms(*row);
        bars.push_back(bar);
    }
    return bars;
}

std::vector<std::string> parse_tradier_securities(std::string_view body) {
    std::vector<std::string> symbols;
    nlohmann::json root = parse_body(body);
    for (const nlohmann::json* element : security_list(root)) {
        std::string symbol = element->is_string() ? element->get<std::string>() : string_member(*element, "symbol");
        if (!symbol.empty()) symbols.push_back(std::move(symbol));
    }
    return symbols;
}

std::vector<SymbolMatch> parse_tradier_symbol_matches(std::string_view body) {
    std::vector<SymbolMatch> matches;
    nlohmann::json root = parse_body(body);
    for (const nlohmann::json* element : security_list(root)) {
        if (!element->is_object()) continue;
        SymbolMatch match;
        match.symbol = string_member(*element, "symbol");
        if (match.symbol.empty()) continue;
        match.description = string_member(*element, "description");
        match.type = string_member(*element, "type");
        match.exchange = string_member(*element, "exchange");
        matches.push_back(std::move(match));
    }
    return matches;
}

std::vector<std::string> parse_tradier_expirations(std::string_view body) {
    std::vector<std::string> dates;
    nlohmann::json root = parse_body(body);
    const nlohmann::json* expirations = member(root, "expirations");
    if (expirations == nullptr) return dates;
    const nlohmann::json* list = nullptr;
    if (expirations->is_object()) {
        list = member(*expirations, "date");
    } else if (expirations->is_array()) {
        list = expirations;
    }
    if (list == nullptr) return dates;
    if (list->is_string()) {
        dates.push_back(list->get<std::string>());
        return dates;
    }
    if (!list->is_array()) return dates;
    for (const auto& element : *list) {
        if (element.is_string()) {
            dates.push_back(element.get<std::string>());
        } else if (const nlohmann::json* date = member(element, "date"); date != nullptr && date->is_string()) {
            dates.push_back(date->get<std::string>());
        }
    }
    return dates;
}

double tradier_option_iv(const nlohmann::json& contract) {
    const nlohmann::json* greeks = member(contract, "greeks");
    if (greeks == nullptr || !greeks->is_object()) return 0;
    // A quiet contract may carry a mid_iv of 0 beside a usable smv_vol.
    if (const nlohmann::json* mid = present(*greeks, "mid_iv"); mid != nullptr && number_value(*mid) > 0)
        return number_value(*mid);
    if (const nlohmann::json* smv = present(*greeks, "smv_vol")) return number_value(*smv);
    return 0;
}

OptionSnapshot parse_tradier_option_chain(std::string_view body, double underlying_price) {
    OptionSnapshot snapshot;
    nlohmann::json root = parse_body(body);
    const nlohmann::json* options = member(root, "options");
    if (options == nullptr || !options->is_object()) return snapshot;

    struct Nearest {
        double distance = 1e300;
        double iv = 0;
    };
    Nearest call;
    Nearest put;
    for (const nlohmann::json* contract : as_list(member(*options, "option"))) {
        if (!contract->is_object()) continue;
        std::string kind = string_member(*contract, "option_type");
        if (member(*contract, "option_type") == nullptr) kind = string_member(*contract, "type");
        bool is_call = kind == "call" || kind == "Call";

        const nlohmann::json* volume_field = member(*contract, "volume");
        double volume = volume_field != nullptr ? number_value(*volume_field) : 0;
        snapshot.total_volume += volume;
        (is_call ? snapshot.call_volume : snapshot.put_volume) += volume;

        const nlohmann::json* strike_field = member(*contract, "strike");
        double strike = strike_field != nullptr ? number_value(*strike_field) : 0;
        if (!(underlying_price > 0) || !(strike > 0)) continue;
        double iv = tradier_option_iv(*contract);
        if (!(iv > 0)) continue;
        double distance = std::fabs(strike - underlying_price);
        Nearest& nearest = is_call ? call : put;
        if (distance < nearest.distance) nearest = Nearest{distance, iv};
    }
    if (call.iv > 0 && put.iv > 0) {
        snapshot.atm_iv = (call.iv + put.iv) * 0.5;
    } else {
        snapshot.atm_iv = std::max(call.iv, put.iv);
    }
    return snapshot;
}

}  // namespace kestrune
