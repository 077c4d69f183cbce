// The spool: the records for the broker on disk, so that none is lost to an
// outage, a restart or SIGKILL. In its directory:
//   NNNNNNNNNNNNNNNNNNNN.jsonl  segments, each named by the index of its first
//                               record (20 digits): one JSON object per line,
//                               appended and never rewritten;
//   acked                       the index of the oldest record the broker has
//                               not acknowledged, one decimal line rewritten
//                               in place.
// Segments the broker has taken whole are removed; a spool that reaches its
// bound drops its oldest segment. A line cut short by a kill is cut off at
// the next start, and one cut by a full disk at once. One program at a time
// holds a spool (a lock on `acked`).
//
// The spool trusts none of its files: the directory must be the program's
// own and shut to group and others; no file is followed through a symbolic
// link or opened unless it is a regular file; a name or an index that is not
// a number of its own is set aside with one line. Each line is checked to be
// a JSON object before it is handed to the sink; a line that fails, and the
// records of a segment that is missing, cut short or unreadable, are skipped
// (the cursor jumps, never steps, over a gap), counted as dropped and said in
// one line on stderr.
#pragma once

#include "record_queue.hpp"

#include <cstdint>
#include <memory>
#include <string>

// Opens the spool in `dir`, made if missing, holding at most `max_bytes`;
// nothing, and one line in `error`, when it cannot be used.
[[nodiscard]] std::unique_ptr<record_queue>
open_record_spool(const std::string &dir, std::uint64_t max_bytes, std::string &error);
