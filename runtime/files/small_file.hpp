// A small file the programs take whole (a password, a CA list, the gas
// baseline), read in one place.
#pragma once

#include <cstddef>
#include <string>

enum class file_kind {
    any,          // a pipe or FIFO too, read until its writer is done
    regular_only  // opened without blocking; anything else is refused unread
};

struct small_file {
    int error = 0;        // the errno value of the open, stat or read that failed
    bool regular = true;  // false: not a regular file (regular_only), not read
    unsigned mode = 0;    // the file's type and permission bits (st_mode) once opened
    std::string text;     // what was read, about `limit` bytes at most
};

// Reads until the end of the file, or until `limit` bytes are read.
[[nodiscard]] small_file read_small_file(const std::string &path, std::size_t limit,
                                         file_kind kind);

// Why the file could not be read, in words: the system's, or "not a regular
// file"; null when it was read.
[[nodiscard]] const char *small_file_problem(const small_file &file);
