#include "journal/snapshot_changes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "journal/fnv1a.h"

namespace kestrune {
namespace {

// The first line of a changes file: which snapshot the changes follow.
nlohmann::json changes_header(std::string_view snapshot) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(snapshot)));
    return nlohmann::json{{"follows", {{"bytes", snapshot.size()}, {"fnv1a", hash}}}};
}

}  // namespace

SnapshotChanges::SnapshotChanges(std::string snapshot_path, std::string changes_path)
    : snapshot_path_(std::move(snapshot_path)), changes_path_(std::move(changes_path)) {}

SnapshotChanges::Loaded SnapshotChanges::load() {
    Loaded loaded;
    anchored_ = false;
    change_bytes_ = 0;
    Result<std::string> text = read_whole_file(snapshot_path_, kMaxJsonFileBytes, LinkRule::refuse);
    if (!text.ok()) {
        loaded.snapshot = Result<nlohmann::json>::failure(text.error(), text.code());
        return loaded;
    }
    nlohmann::json document = json_parse(text.value());
    if (document.is_discarded()) {
        loaded.snapshot = Result<nlohmann::json>::failure("Not readable as JSON: " + snapshot_path_);
        return loaded;
    }
    loaded.snapshot = Result<nlohmann::json>::success(std::move(document));
    snapshot_bytes_ = text->size();

    // Changes that cannot be read, or that follow another snapshot, are
    // left for the next compaction to replace.
    Result<JsonLines> lines = read_json_lines(changes_path_);
    if (!lines.ok() || lines->records.empty() || lines->records.front() != changes_header(text.value())) {
        return loaded;
    }
    std::vector<nlohmann::json>& records = lines->records;
    loaded.changes.assign(std::make_move_iterator(records.begin() + 1), std::make_move_iterator(records.end()));
    loaded.skipped = lines->skipped;
    for (const nlohmann::json& change : loaded.changes) change_bytes_ += json_dump(change).size() + 1;
    anchored_ = true;
    return loaded;
}

Status SnapshotChanges::record(std::string_view change, const std::function<std::string()>& whole) {
    const std::size_t room = std::max(kMinChangeBytes, 2 * snapshot_bytes_);
    const bool fits = change.size() < kMaxJsonLineBytes && change_bytes_ + change.size() + 1 <= room;
    if (anchored_ && fits) {
        if (append_line(changes_path_, change).ok()) {
            change_bytes_ += change.size() + 1;
            return Status::success();
        }
        // Whatever part of the line reached the file does not parse; the
        // whole state written below replaces it.
        anchored_ = false;
    }
    return compact(whole());
}

Status SnapshotChanges::compact(std::string_view whole) {
    if (Status written = write_file_atomic(snapshot_path_, whole); !written.ok()) return written;
    // From here the old changes follow a snapshot that is gone: they are
    // never replayed again, whether or not the fresh file below is written.
    anchored_ = false;
    snapshot_bytes_ = whole.size();
    change_bytes_ = 0;
    // Without a fresh changes file the state is still whole on disk; the
    // next record only compacts again.
    anchored_ = write_file_atomic(changes_path_, json_dump(changes_header(whole)) + "\n").ok();
    return Status::success();
}

}  // namespace kestrune
