#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "foundation/result.h"

namespace kestrune::ui {

// Opens web pages in the user's browser through the desktop's opener
// ("xdg-open"), started directly with a fixed argument list: the opener and
// the address, which no shell ever reads. Openers that have ended are
// reaped by reap(), so none is left behind as a zombie; one still running
// when the desk closes is left to finish on its own.
//
// Interface thread only.
class WebPageOpener {
public:
    // `opener` is looked up on PATH unless it holds a slash.
    explicit WebPageOpener(std::string opener = "xdg-open") : opener_(std::move(opener)) {}
    ~WebPageOpener() { reap(); }
    WebPageOpener(const WebPageOpener&) = delete;
    WebPageOpener& operator=(const WebPageOpener&) = delete;

    // Starts the opener for the address; the failure says when there is no
    // opener, and which address to open by hand.
    [[nodiscard]] Status open(const std::string& url);
    // Collects the openers that have ended; never waits.
    void reap();
    // Openers started and not yet reaped.
    std::size_t running() const { return children_.size(); }

private:
    std::string opener_;
    std::vector<pid_t> children_;
};

// The brokers' public pages: where a Tradier API access token is made, and
// Alpaca's account sign-up (the same page for paper and live keys).
inline constexpr const char* kTradierTokenPage = "https://dash.tradier.com/settings/api";
inline constexpr const char* kAlpacaSignupPage = "https://app.alpaca.markets/signup";

[[nodiscard]] Status open_tradier_token_page(WebPageOpener& opener);
[[nodiscard]] Status open_alpaca_signup_page(WebPageOpener& opener);

}  // namespace kestrune::ui
