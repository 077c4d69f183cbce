/*
 * Writes printf-style messages to stderr behind a program name kept as a bare pointer, whose text
 * must outlive every later call.
 */
#include "error_line.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

const char *program_name = nullptr;

}  // namespace

void error_line_program(const char *program)
{
    program_name = program;
}

void error_line(const char *format, ...)
{
    if (program_name != nullptr) {
        std::fprintf(stderr, "%s: ", program_name);
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
