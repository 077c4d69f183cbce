// The sink of a build without OpenSSL: --mqtt is refused at start.
#include "mqtt_sink.hpp"

#include "error_line.hpp"

const char *const mqtt_sink_lacking =
    "no MQTT sink: OpenSSL (libssl-dev) was not found when this program was built, so --mqtt "
    "is refused";

// Only an enabled sink stops the program; without --mqtt it runs on as usual.
bool mqtt_sink_open(const program_options &options)
{
    if (options.mqtt.enabled) {
        error_line("--mqtt: this build has no MQTT (OpenSSL, libssl-dev, was not found when it "
                   "was built)\n");
        return false;
    }
    return true;
}

// Nothing to start is no failure: mqtt_sink_open has already refused an enabled sink.
bool mqtt_sink_start(const program_options &, std::uint32_t)
{
    return true;
}

bool mqtt_sink_running()
{
    return false;
}

void mqtt_sink_offer(std::string_view, int) {}

void mqtt_sink_health(std::uint64_t, std::uint32_t) {}

// The same status as a refused --mqtt, as nothing was removed from a broker.
int mqtt_forget(const program_options &)
{
    return 2;
}

mqtt_link_metrics mqtt_sink_metrics()
{
    return {false, 0, 0};
}
