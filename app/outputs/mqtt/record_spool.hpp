// The spool: the records for the broker on disk, so that none is lost to an
// outage, a restart or SIGKILL. In its directory:
//   NNNNNNNNNNNNNNNNNNNN.jsonl  segments, each named by the index of its first
//                               record: one JSON object per line, appended
//                               and never rewritten;
//   acked                       the index of the oldest record the broker has
//                               not acknowledged, one decimal line.
// Segments the broker has taken whole are removed; a spool that reaches its
// bound drops its oldest segment. A line cut short by a kill is cut off at
// the next start. One program at a time holds a spool (a lock on `acked`).
#pragma once

#include "record_queue.hpp"

#include <cstdint>
#include <memory>
#include <string>

// Opens the spool in `dir`, made if missing, holding at most `max_bytes`;
// nothing, and one line in `error`, when it cannot be used.
[[nodiscard]] std::unique_ptr<record_queue>
open_record_spool(const std::string &dir, std::uint64_t max_bytes, std::string &error);
