/*
 * Compares the form bodies built for broker orders with exact expected text. An OrderRequest
 * becomes either a single equity order or, when its class is "oco", a two-leg exit; separate
 * functions build the forms that change a limit or a stop. Caller text goes through form_encode,
 * so it cannot break out of its parameter, and a small splitter here checks that from the
 * receiver's side.
 */
#include "market/tradier/tradier_forms.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Leaves duration, tag and order class at the defaults of OrderRequest; tests that care set them
// afterwards.
OrderRequest request(std::string symbol, OrderSide side, int quantity, std::string type, double limit,
                     double stop) {
    OrderRequest r;
    r.symbol = std::move(symbol);
    r.side = side;
    r.quantity = quantity;
    r.type = std::move(type);
    r.limit_price = limit;
    r.stop_price = stop;
    return r;
}

// The parameters a form body sets, as a server splitting on "&" and "=" sees them.
std::multimap<std::string, std::string> parameters(const std::string& form) {
    // A multimap keeps repeated keys, so count() can show a parameter that was smuggled in twice.
    // Values stay encoded.
    std::multimap<std::string, std::string> out;
    std::size_t start = 0;
    // When no "&" is left, end becomes the form's size and start moves one past it, which ends the
    // loop after the last pair.
    while (start <= form.size()) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos) end = form.size();
        std::string pair = form.substr(start, end - start);
        std::size_t eq = pair.find('=');
        out.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

struct FormCase {
    const char* name;
    OrderRequest request;
    const char* body;
};

TEST(TradierEquityOrderForm, WritesEachTypeByteForByte) {
    // The 0 passed as limit must not show up: a stop order writes only its stop price.
    OrderRequest tagged = request("AAPL", OrderSide::sell, 3, "stop", 0, 180.25);
    tagged.duration = "gtc";
    tagged.tag = "kv entry/1~";
    OrderRequest defaults = request("SPY", OrderSide::buy, 1, "", 500, 0);
    defaults.duration = "";
    // The type decides which prices are written: the market row carries both and sends neither,
    // while stop_limit sends both. Prices of a dollar or more get two decimals and smaller ones
    // four, so 0.5123 is not rounded to 0.51. An empty type becomes limit and an empty duration
    // becomes day.
    const FormCase cases[] = {
        {"limit", request("AAPL", OrderSide::buy, 10, "limit", 187.5, 0),
         "class=equity&symbol=AAPL&side=buy&quantity=10&type=limit&duration=day&price=187.50"},
        {"market", request("AAPL", OrderSide::buy, 10, "market", 187.5, 150),
         "class=equity&symbol=AAPL&side=buy&quantity=10&type=market&duration=day"},
        {"stop with tag", tagged,
         "class=equity&symbol=AAPL&side=sell&quantity=3&type=stop&duration=gtc&stop=180.25&tag=kv%20entry%2F1%7E"},
        {"stop_limit", request("MSFT", OrderSide::sell_short, 5, "stop_limit", 10, 10.5),
         "class=equity&symbol=MSFT&side=sell_short&quantity=5&type=stop_limit&duration=day&price=10.00&stop=10.50"},
        {"empty type and duration", defaults,
         "class=equity&symbol=SPY&side=buy&quantity=1&type=limit&duration=day&price=500.00"},
        {"sub-dollar keeps its precision", request("SNDL", OrderSide::buy, 1000, "limit", 0.5123, 0),
         "class=equity&symbol=SNDL&side=buy&quantity=1000&type=limit&duration=day&price=0.5123"},
        {"share class dot", request("BRK.B", OrderSide::buy_to_cover, 2, "limit", 410.1, 0),
         "class=equity&symbol=BRK.B&side=buy_to_cover&quantity=2&type=limit&duration=day&price=410.10"},
    };
    for (const auto& c : cases) EXPECT_EQ(tradier_equity_order_form(c.request), c.body) << c.name;
}

TEST(TradierEquityOrderForm, NoInputCanAddOrChangeAParameter) {
    // Each text field tries to add a parameter of its own. Once encoded, the "&" and "=" are plain
    // data, so the type is one odd value that matches no known type and brings no price.
    OrderRequest hostile = request("AAPL&side=sell_short", OrderSide::buy, 1, "limit&type=market", 1, 0);
    hostile.duration = "day&class=oco";
    hostile.tag = "t&price=0.01";
    std::string form = tradier_equity_order_form(hostile);
    auto params = parameters(form);
    EXPECT_EQ(params.size(), 7u) << form;  // no price: the type is not "limit"
    for (const char* key : {"class", "symbol", "side", "quantity", "type", "duration", "tag"})
        EXPECT_EQ(params.count(key), 1u) << key << " in " << form;
    EXPECT_EQ(params.find("class")->second, "equity");
    EXPECT_EQ(params.find("symbol")->second, "AAPL%26side%3Dsell_short");
    EXPECT_EQ(params.find("quantity")->second, "1");

    // The arguments after the symbol are quantity, limit price, stop price and side. The symbol
    // appears in both legs, so an unencoded one would give side[0] a second value.
    std::string exit = tradier_oco_exit_form("SPY&side[0]=buy", 1, 2, 1, OrderSide::sell);
    auto exit_params = parameters(exit);
    EXPECT_EQ(exit_params.count("side[0]"), 1u) << exit;
    EXPECT_EQ(exit_params.find("side[0]")->second, "sell");
}

TEST(TradierOcoExitForm, LimitLegThenStopLegGoodTillCancelled) {
    EXPECT_EQ(tradier_oco_exit_form("SPY", 10, 420, 400.5, OrderSide::sell),
              "class=oco&duration=gtc&symbol[0]=SPY&side[0]=sell&quantity[0]=10&type[0]=limit&price[0]=420.00"
              "&symbol[1]=SPY&side[1]=sell&quantity[1]=10&type[1]=stop&stop[1]=400.50");
    EXPECT_EQ(tradier_oco_exit_form("SQQQ", 3, 0.95, 0.8, OrderSide::sell),
              "class=oco&duration=gtc&symbol[0]=SQQQ&side[0]=sell&quantity[0]=3&type[0]=limit&price[0]=0.9500"
              "&symbol[1]=SQQQ&side[1]=sell&quantity[1]=3&type[1]=stop&stop[1]=0.8000");
}

// The pair keeps its tag: a pair whose reply was lost is found by it.
TEST(TradierEquityOrderForm, OcoClassBecomesTheExitFormAndDropsTypeAndDurationButKeepsTheTag) {
    // The request says stop and day, but an exit pair has a fixed type for each leg and is always
    // good till cancelled, so neither reaches the form.
    OrderRequest exit = request("TSLA", OrderSide::buy_to_cover, 4, "stop", 150, 190);
    exit.order_class = "oco";
    exit.duration = "day";
    exit.tag = "kv-1";
    EXPECT_EQ(tradier_equity_order_form(exit),
              tradier_oco_exit_form("TSLA", 4, 150, 190, OrderSide::buy_to_cover) + "&tag=kv-1");
    exit.tag.clear();
    EXPECT_EQ(tradier_equity_order_form(exit), tradier_oco_exit_form("TSLA", 4, 150, 190, OrderSide::buy_to_cover));
    exit.tag = "kv-1";
    exit.order_class = "OCO";  // only the exact class text is an exit
    EXPECT_EQ(tradier_equity_order_form(exit).rfind("class=equity&", 0), 0u);
}

TEST(TradierModifyForms, LimitAndStopChanges) {
    EXPECT_EQ(tradier_limit_modify_form(10, "day"), "type=limit&duration=day&price=10.00");
    // 12.345 is rounded to two decimals, and an empty duration means gtc here, not day as in a new
    // order.
    EXPECT_EQ(tradier_limit_modify_form(12.345, ""), "type=limit&duration=gtc&price=12.35");
    EXPECT_EQ(tradier_limit_modify_form(0.25, "gtc&x=1"), "type=limit&duration=gtc%26x%3D1&price=0.2500");
    EXPECT_EQ(tradier_stop_modify_form(10.5), "type=stop&duration=gtc&stop=10.50");
    EXPECT_EQ(tradier_stop_modify_form(0.0512), "type=stop&duration=gtc&stop=0.0512");
}

TEST(TradierFormEncode, OnlyLettersDigitsDashDotUnderscorePass) {
    EXPECT_EQ(form_encode("Az09-._"), "Az09-._");
    EXPECT_EQ(form_encode("a b/c~&=+%"), "a%20b%2Fc%7E%26%3D%2B%25");
    // Encoding works byte by byte: the two UTF-8 bytes of one accented letter give two escapes,
    // and a control byte keeps its leading zero.
    EXPECT_EQ(form_encode("\xC3\xA9\x01"), "%C3%A9%01");
    // The explicit length of 3 is needed, since a plain literal would end at the zero byte. The
    // encoder must go by size, not by terminator.
    EXPECT_EQ(form_encode(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(form_encode(""), "");
}

}  // namespace
}  // namespace kestrune
