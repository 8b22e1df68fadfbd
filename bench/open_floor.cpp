// The least a command can cost: a process that opens the database file and
// runs one trivial statement. Linked against SQLite only, so its start-up is
// the floor the benchmarks compare the kestrune commands with.
//
// usage: open_floor <database file>
#include <sqlite3.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    int rc = sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
