// Replacing a file whole, so that a reader polling it never sees it half
// written.
#pragma once

#include <string>
#include <string_view>

// Writes `content` to a temporary file beside `path` (same directory, named
// ".NAME.tmpPID.N", so a collector of "*.prom" files skips it) and renames
// it over `path`. Returns 0, or the errno value of the step that failed; a
// failure leaves `path` as it was and no temporary file behind. The new file
// gets mode 0644 less the umask. No fsync: the file is rewritten every cycle.
int replace_file_atomically(const std::string &path, std::string_view content);
