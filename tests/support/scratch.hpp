// A scratch directory that a test owns and removes, and a shell command run
// with its output collected: for tests that hand files to other programs.
#pragma once

#include "read_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

class ScratchDir {
  public:
    // In the test's temporary directory, or in `base` (ending in '/').
    explicit ScratchDir(const std::string &base = testing::TempDir())
    {
        std::string pattern = base + "bme68x-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    std::string write(const std::string &name, const std::string &content) const
    {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

  private:
    std::string path_;
};

struct CommandResult {
    int exit_status = -1;  // -1 when it did not exit by itself
    std::string out;       // standard output; standard error goes to the test's own
};

inline CommandResult run_command(const std::string &command)
{
    CommandResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
        result.out.append(buf, n);
    }
    const int status = pclose(pipe);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
