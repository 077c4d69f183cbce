// The data on stdout, which the console leaves to it.
#include "data_stream.hpp"

#include "console.hpp"

#include <cerrno>
#include <cstdio>

namespace {

std::FILE *data_out = nullptr;

}  // namespace

void data_stream_start()
{
    data_out = stdout;
}

void data_stream_write(std::string_view lines)
{
    errno = 0;
    std::fwrite(lines.data(), 1, lines.size(), data_out);
    if (std::fflush(data_out) != 0 || std::ferror(data_out) != 0) {
        console_output_lost(errno != 0 ? errno : EIO);
    }
}
