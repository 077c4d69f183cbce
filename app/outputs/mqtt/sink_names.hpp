// How the sink names itself on the broker: a client id and a Home Assistant
// node of its own per machine and sensor, made from the machine's id, which
// is never shown in clear.
#pragma once

#include <string>
#include <string_view>

struct sink_names {
    std::string client_id;  // such as bme68x-3f2a9c0d1e4b5a67
    std::string node;       // such as bme68x_3f2a9c0d1e4b5a67
};

// The variable that points the machine-id lookup at a file of its own.
inline constexpr const char *machine_id_file_variable = "BME68X_MACHINE_ID_FILE";

// The first line of the file BME68X_MACHINE_ID_FILE names, else of
// /etc/machine-id, else of /var/lib/dbus/machine-id; empty when none can
// be read.
[[nodiscard]] std::string machine_id();

// The names of one sensor on one machine: the first 16 hexadecimal digits
// of HMAC-SHA-256 keyed by the machine's id (the host's name when it has
// none) over the sensor's tag and the --mqtt-topic given (empty when none),
// so a renamed host keeps them and `a/b` and `a_b` differ.
[[nodiscard]] sink_names sink_names_of(std::string_view machine_key, std::string_view sensor_tag,
                                       std::string_view topic_given);
