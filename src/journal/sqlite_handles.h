#pragma once

#include <memory>

#include <sqlite3.h>

namespace kestrune {

// Owning handles of a SQLite connection and a prepared statement.

struct SqliteCloser {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

}  // namespace kestrune
