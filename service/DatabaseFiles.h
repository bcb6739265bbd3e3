#pragma once
#include <string>

namespace service {

// The database file and the files beside it ("<db>-wal", "<db>-shm",
// "<db>.lock", "<db>.pinkey", the outbox) hold password digests, mail
// addresses and key material: they are named after the database's real
// path and readable by their owner only.

// The path with every symbolic link and "." or ".." resolved, so that two
// names of one file lock and name the same files. A file that does not
// exist yet is resolved through its folder. Throws std::runtime_error when
// the folder does not exist or the name is a link to nothing.
std::string RealDatabasePath(const std::string& path);

// Creates the database file when missing and sets it and its WAL and
// shared-memory files, where they exist, to mode 0600 whatever the umask
// (SQLite gives the WAL files the mode of the database). Throws
// std::runtime_error when the file can be neither opened nor created.
void RestrictDatabaseFiles(const std::string& path);

// Mode 0600 on an open file, whatever the umask and the mode it had.
bool RestrictToOwner(int fd);

}  // namespace service
