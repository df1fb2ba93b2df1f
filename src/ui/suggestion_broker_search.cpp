/*
 * Runs one symbol lookup through a client built for this call alone; a broker name other than the
 * two Alpaca ones takes the Tradier path.
 */
#include "market/alpaca/alpaca_desk.h"
#include "market/tradier/tradier_client.h"
#include "scout/symbol_search.h"
#include "ui/symbol_suggestions.h"

namespace kestrune::ui {

std::vector<SymbolSuggestion> broker_symbol_search(const SuggestionJob& job) {
    if (job.broker == "alpaca" || job.broker == "alpaca_pro") {
        AlpacaDesk alpaca(job.alpaca_endpoints);
        alpaca.set_credentials(job.alpaca_key_id, job.alpaca_secret, job.alpaca_paper, job.broker == "alpaca_pro");
        // Alpaca needs both halves of the key pair; with either one empty the search gets no
        // client.
        const bool usable = !job.alpaca_key_id.empty() && !job.alpaca_secret.empty();
        return search_symbols(job.query, usable ? &alpaca : nullptr);
    }
    TradierClient tradier(job.tradier_token, job.tradier_production, job.tradier_endpoints);
    return search_symbols(job.query, job.tradier_token.empty() ? nullptr : &tradier);
}

}  // namespace kestrune::ui
