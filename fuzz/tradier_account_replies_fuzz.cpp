// Feeds arbitrary bytes to every Tradier account and order reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "market/tradier/tradier_replies_account.h"

// Each reader gets the same bytes whether or not an earlier one accepted them. The view borrows
// the fuzzer's buffer, which has no terminating zero, so readers must stop at its size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)kestrune::parse_tradier_positions(body);
    (void)kestrune::parse_tradier_orders(body);
    (void)kestrune::parse_tradier_order_reply(body);
    kestrune::tradier_order_reply_id(body);
    (void)kestrune::parse_tradier_balances(body);
    kestrune::tradier_profile_account_id(body);
    kestrune::tradier_accounts_account_id(body);
    return 0;
}
