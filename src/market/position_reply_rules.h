#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "market/market_records.h"

// What a broker's positions reply must hold before the desk may act on it.
// A reader clamps nothing: a figure no account can hold, or a list the desk
// cannot map to one row per ticker, fails the read, and the desk keeps its
// last good state rather than protecting or selling shares that do not
// exist. Only a position of a ticker the desk does not follow, which it
// could make no row of anyway, is left out instead (followed_positions).
namespace kestrune {

// Far above any real account, far below where a figure stops being exact.
inline constexpr double kMaxReplyShares = 1e9;
inline constexpr double kMaxReplyMoney = 1e13;

// A text from a reply as the Log may show it: quoted, printable ASCII only,
// and at most `most_chars` long, since a hostile reply chooses it.
[[nodiscard]] std::string shown_reply_text(const std::string& text, std::size_t most_chars);
// A symbol so shown, short.
[[nodiscard]] std::string shown_reply_symbol(const std::string& symbol);

// The broker's share count as whole shares (negative for a short): nothing
// when it is not finite, not a whole number or beyond kMaxReplyShares.
[[nodiscard]] std::optional<std::int32_t> reply_whole_shares(double quantity);

// Whether a price or an amount of money from a reply can be true: finite and
// within kMaxReplyMoney either way.
[[nodiscard]] bool reply_money_plausible(double amount);

// The position read from a broker's figures, or why they cannot be true;
// `broker` names the broker in the reason ("Tradier", "Alpaca").
[[nodiscard]] Result<Position> checked_position(const std::string& broker, std::string symbol, double quantity,
                                                double cost_basis, double avg_price);

// The list when each symbol is a ticker the desk can use, given once; else
// why the desk cannot map it to one row per ticker. With `unheld` given, a
// symbol that is no ticker goes there instead of failing the read; a ticker
// listed twice always fails it.
[[nodiscard]] Result<std::vector<Position>> mapped_positions(const std::string& broker,
                                                             std::vector<Position> positions,
                                                             std::vector<UnheldPosition>* unheld = nullptr);

// A reader's step for one position: kept, or put in `unheld` when given, or
// the read fails with why the desk cannot hold it. False when it fails.
[[nodiscard]] bool keep_position(Result<Position> position, const std::string& symbol,
                                 std::vector<Position>& positions, std::vector<UnheldPosition>* unheld,
                                 std::string& failure);

// The read as the desk takes it, with the positions it could not hold as
// rows judged by whether the desk follows their tickers (`follows`, given
// the symbol as the reply writes it): one of a ticker the desk follows is
// that row's read failing, and its ticker goes to `unread` when given, else
// it fails the whole read; any other is left out, as the desk can make no
// row of it.
[[nodiscard]] Result<std::vector<Position>> followed_positions(
    Result<std::vector<Position>> read, const std::vector<UnheldPosition>& unheld,
    const std::function<bool(const std::string& symbol)>& follows, std::vector<std::string>* unread);

// The read as the account may hold it: a cash account cannot be short, so a
// short position in one cannot be true and fails the read. Any other read is
// passed on.
[[nodiscard]] Result<std::vector<Position>> account_positions(Result<std::vector<Position>> read, bool cash_account,
                                                              const std::string& broker);

}  // namespace kestrune
