// The whole content of a file, for the tests that read what a program or
// the simulator wrote.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// The bytes as they are; empty when the file cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
