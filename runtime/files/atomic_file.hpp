// Replacing a file whole, so that a reader polling it never sees it half
// written.
#pragma once

#include <string>
#include <string_view>

// Writes `content` to a temporary file beside `path` (same directory, a
// short hidden name ".bme68x-tmp.PID.XXXXXX" whose end counts this
// process's replacements, random when that name is taken, so a collector of
// "*.prom" files skips it, a name of any length fits, and no name made in
// advance stands in the way) and renames it over `path`: four system calls.
// Returns 0, or the errno value of the step that failed; a failure leaves
// `path` as it was and no temporary file behind. The new file gets mode 0644
// less the umask. No fsync: the file is rewritten every cycle.
int replace_file_atomically(const std::string &path, std::string_view content);

// Removes the temporary files beside `path` that a process killed while
// writing left: those of the pattern above (or of the ".NAME.tmpPID.N" of
// earlier versions) whose process no longer exists, that are regular files
// of this user. Nothing else is touched.
void remove_stale_temporaries(const std::string &path);
