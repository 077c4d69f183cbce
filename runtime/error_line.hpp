// Runtime error lines on stderr, each started by the program's name as its
// option errors are, so a journal or a shell shows who said it.
#pragma once

// The name written before each error line; none until it is set.
void error_line_program(const char *program);

// Writes "<program>: " and the formatted text to stderr. The text carries
// its own line feed, so a line may be finished by further writes.
void error_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
