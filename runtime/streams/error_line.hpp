// Error lines on stderr, each started by the program's name as its option
// errors are, so a journal or a shell shows who said it. Each line is made
// whole first and written in one write, so the lines of two threads never
// run into each other.
#pragma once

// The name written before each error line; none until it is set.
void error_line_program(const char *program);

// Writes "<program>: " and the formatted text to stderr. The text ends in
// its own line feed (a usage refusal's two lines are one call).
void error_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The bring-up failure line the first programs wrote, without the program's
// name, for the scripts that match it as it was.
void bring_up_failure_line(int code);
