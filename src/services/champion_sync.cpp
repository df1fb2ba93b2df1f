#include "services/champion_sync.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

#include "desk/champions.h"
#include "desk/engine.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "services/account_server.h"

namespace kestrune {
namespace {

constexpr std::size_t kMaxChampionNameLength = 64;
constexpr const char* kBundleVersionFile = "champion_bundle_version.txt";
// A version file holds one number; anything longer is not one.
constexpr std::size_t kMaxVersionFileBytes = 4096;

int clamp_version(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// A member read as a version when it is a number, else nothing.
std::optional<int> number_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number()) return std::nullopt;
    return clamp_version(json_int_field(object, key));
}

// The first decimal integer in a bundle version file; 0 when none.
int read_bundle_version(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxVersionFileBytes);
    if (!text.ok()) return 0;
    const std::string& digits = text.value();
    const auto first = std::find_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t value = 0;
    for (auto it = first; it != digits.end() && *it >= '0' && *it <= '9'; ++it) {
        value = std::min<std::int64_t>(value * 10 + (*it - '0'), INT_MAX);
    }
    return clamp_version(value);
}

// The top-level "champion_version" of a settings file and that of each
// book under its "books"; 0 when none.
int read_settings_champion_version(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return 0;
    const nlohmann::json value = json_parse(text.value());
    if (!value.is_object()) return 0;
    int best = number_member(value, "champion_version").value_or(0);
    const auto books = value.find("books");
    if (books != value.end() && books->is_object()) {
        for (const auto& [name, book] : books->items()) {
            best = std::max(best, number_member(book, "champion_version").value_or(0));
        }
    }
    return best;
}

ChampionFetchResult throttled_result(const nlohmann::json& reply, std::string_view body) {
    ChampionFetchResult result;
    const auto detail = reply.is_object() ? reply.find("detail") : reply.end();
    if (reply.is_object() && detail != reply.end() && detail->is_object()) {
        result.next_fetch_at = json_int_field(*detail, "next_fetch_at");
    }
    result.message = account_server_error_text(429, body);
    return result;
}

Status write_file_in(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return write_file_atomic(folder + name, text);
}

}  // namespace

bool is_champion_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxChampionNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

int local_champion_version(const Engine& engine) {
    const std::string& data = engine.folder();
    const std::string& program = engine.program_root();
    int best = 0;
    for (const std::string& folder : champion_folders(data, program)) {
        for (const BookKind kind : kAllBooks) {
            best = std::max(best, read_champion_version(folder + champion_file_name(kind)));
        }
    }
    best = std::max(best, read_bundle_version(data + "deliverable/" + kBundleVersionFile));
    best = std::max(best, read_settings_champion_version(data + "settings.json"));
    if (!program.empty()) {
        best = std::max(best, read_bundle_version(program + "bin/deliverable/" + kBundleVersionFile));
        best = std::max(best, read_settings_champion_version(program + "bin/settings.json"));
        best = std::max(best, read_settings_champion_version(program + "settings.json"));
    }
    for (const BookKind kind : kAllBooks) best = std::max(best, engine.book_settings(kind).champion_version);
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
                                       const HttpLimits& limits) {
    using Checked = Result<ChampionStatus>;
    if (!session.can_call_server()) return Checked::failure("Not signed in");
    const Result<nlohmann::json> reply =
        account_server_request("POST", join_server_url(session.base_url, "/api/champions/status"),
                               json_request_headers(),
                               champion_request_body(session, local_champion_version(engine)), limits);
    if (!reply.ok()) return Checked::failure(reply.error(), reply.code());
    const nlohmann::json& value = reply.value();
    if (!value.is_object() || !value.contains("champion_version") || !value.contains("update_available")) {
        return Checked::failure("Unexpected champion status response");
    }
    return Checked::success(parse_champion_status(value));
}

Status write_champion_books(const std::string& data_folder, const nlohmann::json& books) {
    if (!books.is_object()) return Status::success();
    Status result;
    for (const auto& [name, book] : books.items()) {
        if (!book.is_object() || !is_champion_name(name)) continue;
        std::string file = "champion_";
        file += name;
        file += ".json";
        std::string text = json_dump(book, 2);
        text += '\n';
        for (const char* folder : {"deliverable/", "factory/"}) {
            const Status written = write_file_in(data_folder + folder, file, text);
            if (!written.ok() && result.ok()) result = written;
        }
    }
    return result;
}

Status write_champion_bundle_version(const std::string& data_folder, int version) {
    if (version <= 0) return Status::success();
    return write_file_in(data_folder + "deliverable/", kBundleVersionFile, std::to_string(version) + "\n");
}

Result<ChampionFetchResult> fetch_champions(const AccountSession& session, Engine& engine,
                                            const HttpLimits& limits) {
    using Fetched = Result<ChampionFetchResult>;
    if (!session.can_call_server()) return Fetched::failure("Not signed in");
    const int local = local_champion_version(engine);
    const Result<HttpResponse> sent =
        http_request("POST", join_server_url(session.base_url, "/api/champions/fetch"), json_request_headers(),
                     champion_request_body(session, local), limits);
    if (!sent.ok()) return Fetched::failure(sent.error(), sent.code());
    const HttpResponse& response = sent.value();
    nlohmann::json reply = nlohmann::json::object();
    if (!response.body.empty()) {
        reply = json_parse(response.body);
        if (reply.is_discarded()) return Fetched::failure(account_server_error_text(response.status, response.body));
    }
    if (response.status == 429) return Fetched::success(throttled_result(reply, response.body));
    if (response.status < 200 || response.status > 299) {
        return Fetched::failure(account_server_error_text(response.status, response.body));
    }
    if (!reply.is_object()) return Fetched::failure("Unexpected champion fetch response");

    const std::string& folder = engine.folder();
    ChampionFetchResult result;
    const auto up_to_date = reply.find("up_to_date");
    if (up_to_date != reply.end() && up_to_date->is_boolean() && up_to_date->get<bool>()) {
        result.ok = true;
        result.up_to_date = true;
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
    const Status files = write_champion_books(folder, *books);
    result.applied_books = engine.apply_champion_bundle(*books);
    result.updated_at = json_int_field(reply, "updated_at");
    result.champion_version = number_member(reply, "champion_version").value_or(0);
    result.ok = result.applied_books >= 1;
    // The bundle version says which files the desk holds: it moves only
    // when they were all written.
    bool written = files.ok();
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
    if (!written) result.message += "; could not write champion files";
    return Fetched::success(std::move(result));
}

}  // namespace kestrune
