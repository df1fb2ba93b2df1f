/*
 * Cuts a base address down to its host by dropping the scheme and everything from the first slash
 * on; a port stays.
 */
#include "market/alpaca/alpaca_endpoints.h"

namespace kestrune {

std::string alpaca_host_name(const std::string& base_url) {
    const std::size_t scheme_end = base_url.find("://");
    std::string host = scheme_end == std::string::npos ? base_url : base_url.substr(scheme_end + 3);
    const std::size_t path_start = host.find('/');
    if (path_start != std::string::npos) host.resize(path_start);
    return host;
}

}  // namespace kestrune
