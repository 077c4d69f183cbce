/*
 * Derives stable names from a machine key, a sensor tag and a topic: machine_id() finds the key,
 * and sink_names_of() hashes the rest under it.
 */
#include "sink_names.hpp"

#include "sha256.hpp"

#include <cstdlib>
#include <fstream>

namespace {

std::string first_line_of(const char *path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string machine_id()
{
    // Once the variable is set, the system's files are not tried, even if its file gives nothing.
    if (const char *own = std::getenv(machine_id_file_variable); own != nullptr && *own != '\0') {
        return first_line_of(own);
    }
    std::string id = first_line_of("/etc/machine-id");
    return id.empty() ? first_line_of("/var/lib/dbus/machine-id") : id;
}

sink_names sink_names_of(std::string_view machine_key, std::string_view sensor_tag,
                         std::string_view topic_given)
{
    std::string message = "bme68x-sample mqtt\n";
    message += sensor_tag;
    // The line feed keeps tag `ab` with topic `c` apart from `a` with `bc`.
    message += '\n';
    message += topic_given;
    const std::string hex = hex_of(hmac_sha256(machine_key, message)).substr(0, 16);
    return {"bme68x-" + hex, "bme68x_" + hex};
}
