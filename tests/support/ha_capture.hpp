// What Home Assistant makes of what a run published: the messages a
// subscriber to every topic took, in order, held against Home Assistant's
// rules by tests/programs/ha_check.py.
#pragma once

#include "mqtt_broker.hpp"
#include "program_run.hpp"
#include "scratch.hpp"

#include <string>
#include <vector>

#ifndef HA_CHECK_PATH
#error "HA_CHECK_PATH names tests/programs/ha_check.py"
#endif

struct ha_verdict {
    int status = -1;                    // the checker's: 0 with no fault
    std::vector<std::string> entities;  // component/object|name|...|state|available
    std::vector<std::string> faults;    // each without "FAULT: "
    std::string text;                   // all it printed, for a failure's message
};

inline ha_verdict ha_check(const std::vector<received_message> &messages, const ScratchDir &dir,
                           const std::string &name)
{
    std::string capture;
    for (const received_message &m : messages) {
        capture += m.topic + "\t" + (m.retained ? "1" : "0") + "\t" + m.payload + "\n";
    }
    const std::string path = dir.write(name + ".capture", capture);
    const CommandResult run = run_command("python3 " HA_CHECK_PATH " " + path);
    ha_verdict verdict;
    verdict.status = run.exit_status;
    verdict.text = run.out;
    for (const std::string &line : lines_of(run.out)) {
        if (line.starts_with("FAULT: ")) {
            verdict.faults.push_back(line.substr(7));
        } else {
            verdict.entities.push_back(line);
        }
    }
    return verdict;
}

// What a Home Assistant that starts now gets: the retained messages alone.
// A word published after subscribing comes back after all of them.
inline std::vector<received_message> retained_snapshot(int port, const std::string &client)
{
    test_subscriber late(port, client, false);
    const std::string marker = "test/snapshot/" + client;
    late.publish(marker, "end");
    late.wait_until([&](const auto &m) { return count_on(m, marker) > 0; }, std::chrono::seconds(10));
    std::vector<received_message> retained;
    for (const received_message &m : late.messages()) {
        if (m.topic == marker) {
            break;
        }
        retained.push_back(m);
    }
    return retained;
}
