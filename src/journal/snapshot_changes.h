#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace kestrune {

// A JSON file kept as a snapshot rewritten whole now and then, plus the
// changes made since, appended beside it one JSON line each: recording a
// change costs what the change holds, not what the snapshot holds.
//
// The changes file starts with a line naming the snapshot it follows (its
// length and FNV-1a hash). A compaction writes the new snapshot (staged,
// flushed and renamed) and only then starts a fresh changes file the same
// way; a kill between the two leaves changes that follow the old snapshot,
// which the new one already holds, so they are not replayed. A kill during
// an append leaves at most a torn last line, which does not parse and is
// skipped. Appends are not flushed to disk: they outlive the process, and
// the compactions that follow each desk pass flush them.
//
// Threads: none of its own; the owner serialises every call.
class SnapshotChanges {
public:
    // Changes are appended until they hold twice the snapshot's bytes, or
    // this many for a small snapshot: each compaction is paid for by as many
    // bytes of changes as it writes, so a change costs the same on average
    // however large the state, and a restart replays little.
    static constexpr std::size_t kMinChangeBytes = std::size_t{256} << 10;

    SnapshotChanges(std::string snapshot_path, std::string changes_path);

    struct Loaded {
        // The snapshot as read_json_file reads it (ErrorCode::not_found
        // when there is none).
        Result<nlohmann::json> snapshot = Result<nlohmann::json>::failure("not read", ErrorCode::not_found);
        // The changes made since it, oldest first; lines that do not parse
        // (a torn append) are left out and counted.
        std::vector<nlohmann::json> changes;
        std::size_t skipped = 0;
    };

    // Reads both files. Further changes go after those read only when they
    // follow the snapshot read; otherwise the next record compacts first.
    Loaded load();

    // Records one change (one line of compact JSON, no newline). Appended
    // while the changes file follows the snapshot on disk, the changes stay
    // within their room and the line within what a reader reads
    // (kMaxJsonLineBytes); otherwise, and when the append fails, `whole()`
    // is written as the new snapshot.
    Status record(std::string_view change, const std::function<std::string()>& whole);

    // Writes the whole state as the new snapshot and starts the changes
    // afresh. A failure leaves both files as they were.
    Status compact(std::string_view whole);

    // The next record writes the whole state: the owner could not use all
    // of what load() read (a damaged snapshot kept aside, say), so changes
    // appended after it would follow a state that is not on disk.
    void compact_on_next_record() { anchored_ = false; }

    const std::string& snapshot_path() const { return snapshot_path_; }
    const std::string& changes_path() const { return changes_path_; }

private:
    const std::string snapshot_path_;
    const std::string changes_path_;
    // The changes file on disk follows the snapshot on disk.
    bool anchored_ = false;
    std::size_t snapshot_bytes_ = 0;
    std::size_t change_bytes_ = 0;
};

}  // namespace kestrune
