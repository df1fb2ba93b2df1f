#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/net/http_client.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"

// Champion configurations from the vendor's account server: whether a newer
// bundle exists, and its download into the champion files the Engine reads
// as each book's factory defaults, applied to the live books at once. The
// calls block their thread (a worker of the Settings tab) for at most the
// vendor limits, or until `cancel` (may be null) ends them.
namespace kestrune {

class Engine;

struct ChampionStatus {
    bool update_available = false;
    int champion_version = 0;  // the server's bundle
    int client_version = 0;    // what the server took as this client's
    std::int64_t updated_at = 0;
};

// A fetch that reached the server and was understood.
struct ChampionFetchResult {
    bool ok = false;          // current, or at least one book applied
    bool up_to_date = false;  // the server said the client is current
    int applied_books = 0;
    int champion_version = 0;
    std::int64_t next_fetch_at = 0;  // throttled: when to try again (epoch seconds)
    std::int64_t updated_at = 0;
    std::string message;  // the sentence for the status line
};

// The highest "champion_version" the desk knows of, 0 when none: the
// champion files in every folder the Engine reads them from, the bundle
// version files and settings files of the data and program folders, and the
// Engine's four live books.
int local_champion_version(const Engine& engine);

// {"token":"…","hwid":"…","client_version":N}.
std::string champion_request_body(const AccountSession& session, int client_version);

ChampionStatus parse_champion_status(const nlohmann::json& reply);

// "/api/champions/status". "Unexpected champion status response" without
// both "champion_version" and "update_available".
Result<ChampionStatus> champion_status(const AccountSession& session, const Engine& engine,
                                       const HttpLimits& limits = vendor_request_limits(),
                                       Cancellation* cancel = nullptr);

// How many members of `books` are no object under one of the four book
// names: a fetch passes them over and logs their number.
int champion_names_passed_over(const nlohmann::json& books);

// Writes <folder>deliverable/champion_<book>.json and
// <folder>factory/champion_<book>.json for each of the four books that
// `books` holds as an object (every other member is passed over), each
// atomically, indented by 2 with a line feed at the end. Fails when any
// write failed.
Status write_champion_books(const std::string& data_folder, const nlohmann::json& books);

// <folder>deliverable/champion_bundle_version.txt, written atomically, when
// the version is positive.
Status write_champion_bundle_version(const std::string& data_folder, int version);

// "/api/champions/fetch". A throttled (429) request is a result with ok
// false; a bundle is written, applied to the Engine (which saves and wakes
// its worker) and, when something was applied and every file was written,
// becomes the bundle version. A "champion_version" outside the int range,
// the bundle's or a book's, refuses the reply: nothing is written.
Result<ChampionFetchResult> fetch_champions(const AccountSession& session, Engine& engine,
                                            const HttpLimits& limits = vendor_request_limits(),
                                            Cancellation* cancel = nullptr);

}  // namespace kestrune
