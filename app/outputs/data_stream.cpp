// The data on stdout, which the console leaves to it.
#include "data_stream.hpp"

#include "console.hpp"
#include "output_write.hpp"
#include "run_end.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes back the `written` bytes of a line that could not be written whole,
// so that a regular file ends in a whole line and a run appending to it
// starts a line of its own. A pipe or a terminal cannot take bytes back; a
// pipe never holds part of a short line.
void cut_back_line(int fd, std::size_t written)
{
    struct stat st {};
    if (written == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // After the write, appended or not, the offset is where the part ends.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written)) {
        // One that cannot be cut back is left so: the write's error is reported.
        [[maybe_unused]] const int cut = ftruncate(fd, end - static_cast<off_t>(written));
    }
}

}  // namespace

void data_stream_start()
{
    // A file size limit is then a write error that cuts the line back, not a
    // signal that ends the program mid-line.
    std::signal(SIGXFSZ, SIG_IGN);
}

void data_stream_write(std::string_view lines)
{
    // One write for the lines: a pipe takes lines shorter than PIPE_BUF whole
    // or not at all.
    if (run_ending()) {
        return;
    }
    const output_result result = output_write(STDOUT_FILENO, lines);
    if (result.end == output_end::stopped) {
        cut_back_line(STDOUT_FILENO, result.written);
        run_end_request(EXIT_SUCCESS);
    } else if (result.end == output_end::failed) {
        cut_back_line(STDOUT_FILENO, result.written);
        console_output_failed(result.error);
    }
}
