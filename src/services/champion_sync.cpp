/*
 * Compares the desk's champion configurations with the account server's and installs a newer
 * bundle. Status check and fetch both send the highest version found locally as the client's. A
 * fetch checks the versions it will use before anything reaches the disk, then writes the book
 * files, applies the bundle to the live books and records the bundle version last. That recorded
 * number feeds the next local lookup, so it must not run ahead of the files it stands for.
 */
#include "services/champion_sync.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "desk/champions.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "services/account_server.h"

namespace kestrune {
namespace {

constexpr const char* kOutOfRange = "The server's champion version is out of range";
constexpr const char* kBundleVersionFile = "champion_bundle_version.txt";
// A version file holds one number; anything longer is not one.
constexpr std::size_t kMaxVersionFileBytes = 4096;

// A version the desk can hold: an int. A float is truncated; anything
// beyond the int range is no version at all, since a saturated one would be
// sent as the client's for ever after.
std::optional<int> version_value(const nlohmann::json& value) {
    // Unsigned values are tested first because is_number_integer() is true for them too. Read as a
    // signed 64-bit number, 18446744073709551615 would turn into -1 and pass the range test below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < INT_MIN || number > INT_MAX) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        // Truncation comes before the range test: 2147483647.9 becomes 2147483647 and is kept,
        // while 2147483648.0 is refused. NaN needs the isfinite test because both comparisons are
        // false for it, and casting it to int is undefined.
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < INT_MIN || number > INT_MAX) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

// Whether the member is there, a number and out of the int range.
bool version_out_of_range(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto member = object.find(key);
    // Only numbers can be out of range. A missing member or a text such as "12" gives false here
    // and nothing from number_member, so it counts as no version instead of refusing the reply.
    return member != object.end() && member->is_number() && !version_value(*member);
}

// A member read as a version when it is a number in range, else nothing.
std::optional<int> number_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    return version_value(*member);
}

// The first decimal integer in a bundle version file; 0 when none.
int read_bundle_version(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxVersionFileBytes);
    if (!text.ok()) return 0;
    const std::string& digits = text.value();
    // Whatever stands before the first digit is skipped, a minus sign included: "v12" gives 12 and
    // "-5" gives 5. Without a digit the loop below does not run and the result is 0.
    const auto first = std::find_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t value = 0;
    for (auto it = first; it != digits.end() && *it >= '0' && *it <= '9'; ++it) {
        value = value * 10 + (*it - '0');
        // Tested after each digit, so value stays below about ten times INT_MAX and cannot
        // overflow 64 bits. "2147483648" gives 0, not a clipped number.
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

// The top-level "champion_version" of a settings or champion file and that
// of each book under its "books"; 0 when none.
int read_file_champion_version(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return 0;
    const nlohmann::json value = json_parse(text.value());
    if (!value.is_object()) return 0;
    // A negative version can come out of here, but the caller's maximum starts at 0, so it has no
    // effect there.
    int best = number_member(value, "champion_version").value_or(0);
    const auto books = value.find("books");
    if (books != value.end() && books->is_object()) {
        // A book that is no object needs no test of its own: number_member gives nothing for it.
        for (const auto& [name, book] : books->items()) {
            best = std::max(best, number_member(book, "champion_version").value_or(0));
        }
    }
    return best;
}

// Turns a 429 reply into a result whose ok stays false. The retry time is read only when "detail"
// is an object; with a plain text there, or no detail, next_fetch_at stays 0.
ChampionFetchResult throttled_result(const nlohmann::json& reply, std::string_view body,
                                     const SentSecrets& secrets) {
    ChampionFetchResult result;
    const auto detail = reply.is_object() ? reply.find("detail") : reply.end();
    if (reply.is_object() && detail != reply.end() && detail->is_object()) {
        result.next_fetch_at = json_int_field(*detail, "next_fetch_at");
    }
    result.message = account_server_error_text(429, body, secrets);
    return result;
}

// The folder must end in a slash, since the name is simply appended. The error of creating it is
// dropped because a folder that could not be made shows up as a failed write on the next line.
Status write_file_in(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return write_file_atomic(folder + name, text);
}

}  // namespace

// Takes the maximum over all sources, so a missing or unreadable file counts as 0 and cannot lower
// the result. With champion files at 7, a version file at 9 and live books at 8, the answer is 9.
int local_champion_version(const Engine& engine) {
    const std::string& data = engine.folder();
    const std::string& program = engine.program_root();
    int best = 0;
    for (const std::string& folder : champion_folders(data, program)) {
        for (const BookKind kind : kAllBooks) {
            best = std::max(best, read_file_champion_version(folder + champion_file_name(kind)));
        }
    }
    best = std::max(best, read_bundle_version(data + "deliverable/" + kBundleVersionFile));
    best = std::max(best, read_file_champion_version(data + "settings.json"));
    // With an empty program root these paths would become relative, such as "bin/settings.json",
    // and be looked up in the process's working directory.
    if (!program.empty()) {
        best = std::max(best, read_bundle_version(program + "bin/deliverable/" + kBundleVersionFile));
        best = std::max(best, read_file_champion_version(program + "bin/settings.json"));
        best = std::max(best, read_file_champion_version(program + "settings.json"));
    }
    for (const BookKind kind : kAllBooks) best = std::max(best, engine.settings().book(kind).champion_version);
    return best;
}

std::string champion_request_body(const AccountSession& session, int client_version) {
    std::string body = "{\"token\":\"";
    body += json_escape(session.token);
    body += "\",\"hwid\":\"";
    body += json_escape(session.device_id);
    body += "\",\"client_version\":";
    body += std::to_string(client_version);
    body += "}";
    return body;
}

// Lenient by design of its fallbacks: a missing or wrongly typed member leaves false or 0. The
// strict checks are made by champion_status before it calls this.
ChampionStatus parse_champion_status(const nlohmann::json& reply) {
    ChampionStatus status;
    if (!reply.is_object()) return status;
    const auto update = reply.find("update_available");
    if (update != reply.end() && update->is_boolean()) status.update_available = update->get<bool>();
    status.champion_version = number_member(reply, "champion_version").value_or(0);
    status.client_version = number_member(reply, "client_version").value_or(0);
    status.updated_at = json_int_field(reply, "updated_at");
    return status;
}

Result<ChampionStatus> champion_status(const AccountSession& session, const Engine& engine,
                                       const HttpLimits& limits, Cancellation* cancel) {
    using Checked = Result<ChampionStatus>;
    if (!session.can_call_server()) return Checked::failure("Not signed in");
    const Result<nlohmann::json> reply =
        account_server_request("POST", join_server_url(session.base_url, "/api/champions/status"),
                               json_request_headers(),
                               champion_request_body(session, local_champion_version(engine)),
                               SentSecrets(session), limits, cancel);
    if (!reply.ok()) return Checked::failure(reply.error(), reply.code());
    const nlohmann::json& value = reply.value();
    // Only presence is asked for, not type: a null "champion_version" passes and is then read as
    // 0.
    if (!value.is_object() || !value.contains("champion_version") || !value.contains("update_available")) {
        return Checked::failure("Unexpected champion status response");
    }
    // Must come before parsing, which would turn a version such as 3000000000 into 0 and lose the
    // difference from a reply that has none.
    if (version_out_of_range(value, "champion_version") || version_out_of_range(value, "client_version")) {
        return Checked::failure(kOutOfRange);
    }
    return Checked::success(parse_champion_status(value));
}

int champion_names_passed_over(const nlohmann::json& books) {
    if (!books.is_object()) return 0;
    int passed_over = 0;
    for (const auto& [name, book] : books.items()) {
        if (!parse_book_kind(name) || !book.is_object()) ++passed_over;
    }
    return passed_over;
}

// One failed write does not stop the others: the loop goes on through the remaining folders and
// books and returns the first failure. When `books` is no object, nothing is written and that
// counts as success.
Status write_champion_books(const std::string& data_folder, const nlohmann::json& books) {
    if (!books.is_object()) return Status::success();
    Status result;
    for (const BookKind kind : kAllBooks) {
        const auto book = books.find(book_kind_name(kind));
        if (book == books.end() || !book->is_object()) continue;
        const std::string file = champion_file_name(kind);
        std::string text = json_dump(*book, 2);
        text += '\n';
        for (const char* folder : {"deliverable/", "factory/"}) {
            const Status written = write_file_in(data_folder + folder, file, text);
            if (!written.ok() && result.ok()) result = written;
        }
    }
    return result;
}

Status write_champion_bundle_version(const std::string& data_folder, int version) {
    // A version of 0 or less leaves the existing file alone and still succeeds, so a bundle that
    // carries no version is not reported as a failed write.
    if (version <= 0) return Status::success();
    return write_file_in(data_folder + "deliverable/", kBundleVersionFile, std::to_string(version) + "\n");
}

Result<ChampionFetchResult> fetch_champions(const AccountSession& session, Engine& engine,
                                            const HttpLimits& limits, Cancellation* cancel) {
    using Fetched = Result<ChampionFetchResult>;
    if (!session.can_call_server()) return Fetched::failure("Not signed in");
    // Taken before the request, and used again below as the version of an up-to-date reply that
    // names none.
    const int local = local_champion_version(engine);
    const Result<HttpResponse> sent =
        http_request("POST", join_server_url(session.base_url, "/api/champions/fetch"), json_request_headers(),
                     champion_request_body(session, local), limits, cancel);
    if (!sent.ok()) return Fetched::failure(sent.error(), sent.code());
    const HttpResponse& response = sent.value();
    const SentSecrets secrets(session);
    // An empty body is treated as an empty object so that a bare 429 or 500 still reaches its own
    // branch below. A 200 with no body ends as "Unexpected champion fetch response", since it has
    // no books.
    nlohmann::json reply = nlohmann::json::object();
    if (!response.body.empty()) {
        reply = json_parse(response.body);
        // This comes before the status tests, so a body that is not JSON is a failure even with
        // status 429.
        if (reply.is_discarded()) {
            return Fetched::failure(account_server_error_text(response.status, response.body, secrets));
        }
    }
    // Being throttled is a successful Result holding ok = false, so callers have to look at both.
    // It is tested ahead of the 2xx range, which would otherwise make it an error and lose the
    // retry time.
    if (response.status == 429) return Fetched::success(throttled_result(reply, response.body, secrets));
    if (response.status < 200 || response.status > 299) {
        return Fetched::failure(account_server_error_text(response.status, response.body, secrets));
    }
    if (!reply.is_object()) return Fetched::failure("Unexpected champion fetch response");

    const std::string& folder = engine.folder();
    ChampionFetchResult result;
    const auto up_to_date = reply.find("up_to_date");
    if (up_to_date != reply.end() && up_to_date->is_boolean() && up_to_date->get<bool>()) {
        if (version_out_of_range(reply, "champion_version")) return Fetched::failure(kOutOfRange);
        result.ok = true;
        result.up_to_date = true;
        // The range test above has already refused a number too large, so the fallback covers a
        // member that is missing or no number. With 7 held locally, such a reply reports and
        // records 7.
        result.champion_version = number_member(reply, "champion_version").value_or(local);
        // Only a record of what the desk already has; a failed write costs a
        // question to the server next time.
        static_cast<void>(write_champion_bundle_version(folder, result.champion_version));
        result.message = "Your client has the latest champion configs.";
        return Fetched::success(std::move(result));
    }
    const auto books = reply.find("books");
    if (books == reply.end() || !books->is_object() || books->empty()) {
        return Fetched::failure("Unexpected champion fetch response");
    }
    if (version_out_of_range(reply, "champion_version")) return Fetched::failure(kOutOfRange);
    // All four books are checked before the first write, so one book with version 3000000000
    // refuses the whole bundle and leaves files and live books as they were. A book missing from
    // the bundle is no obstacle.
    for (const BookKind kind : kAllBooks) {
        const auto book = books->find(book_kind_name(kind));
        if (book != books->end() && version_out_of_range(*book, "champion_version")) {
            return Fetched::failure(kOutOfRange);
        }
    }
    // The desk has four books; whatever else a bundle names is not kept, so
    // that a reply listing a million names costs no more than one with four.
    const int passed_over = champion_names_passed_over(*books);
    if (passed_over > 0) {
        log_info("CHAMPION", "Champion bundle: passed over " + std::to_string(passed_over) +
                                 " entries that are no book of this desk");
    }
    // A failed write does not keep the bundle from the live books. It only holds back the bundle
    // version and adds a note to the message.
    const Status files = write_champion_books(folder, *books);
    result.applied_books = engine.settings().apply_champion_bundle(*books);
    result.updated_at = json_int_field(reply, "updated_at");
    result.champion_version = number_member(reply, "champion_version").value_or(0);
    result.ok = result.applied_books >= 1;
    // The bundle version says which files the desk holds: it moves only
    // when they were all written.
    bool written = files.ok();
    // When no book was applied the version file is not touched, and written still tells how the
    // book files went.
    if (result.ok && written) written = write_champion_bundle_version(folder, result.champion_version).ok();
    if (result.ok) {
        result.message = "Loaded champion configs v";
        result.message += std::to_string(result.champion_version);
        result.message += " (";
        result.message += std::to_string(result.applied_books);
        result.message += " books). They are now the factory defaults.";
    } else {
        result.message = "VPS returned champions but none could be applied.";
    }
    // With at least one book applied, ok stays true even after a failed write, so this suffix is
    // the only sign of it in the result.
    if (!written) result.message += "; could not write champion files";
    return Fetched::success(std::move(result));
}

}  // namespace kestrune
