// Reading the preload library's call log: one line per call a program made
// on a served device node, and one per sleep on virtual time.
#pragma once

#include <string>
#include <vector>

// The bus traffic of each forced cycle: the log lines from one write of
// forced mode into 0x74 up to the next. Over SPI the write is the address
// 0x74 with one data byte; over I2C the message [74 xx].
inline std::vector<std::vector<std::string>> forced_cycles(const std::vector<std::string> &log)
{
    std::vector<std::vector<std::string>> cycles;
    for (const auto &line : log) {
        if (line.starts_with("sleep ")) {
            continue;
        }
        const bool forced = line.rfind("spi message: address 0x74, 1 data bytes out [", 0) == 0 ||
                            (line.find("write 0x7") != std::string::npos &&
                             line.find(" [74 ") != std::string::npos);
        if (forced) {
            cycles.emplace_back();
        }
        if (!cycles.empty()) {
            cycles.back().push_back(line);
        }
    }
    if (!cycles.empty()) {
        cycles.pop_back();  // the last one may be cut short
    }
    return cycles;
}
