/*
 * Turns the program's options into what the MQTT sink needs to connect and describe itself. The
 * identity and the client id are derived separately from the same machine key, tag and topic. The
 * other functions build the connection's parts, its time limit and filters, and start its thread.
 */
#include "sink_setup.hpp"

#include "sensor_variant.hpp"
#include "sink_names.hpp"

#include <unistd.h>

#include <csignal>

#ifndef BME68X_VERSION
#define BME68X_VERSION "unknown"
#endif
#ifndef BME68X_SUPPORT_URL
#define BME68X_SUPPORT_URL ""
#endif

namespace {

std::string host_name()
{
    // Zeroed and filled to one byte less than its size, so a name cut short still ends in a
    // terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "sensor";
    }
    return name;
}

}  // namespace

sink_identity identity_of(const program_options &options, std::uint32_t variant_id)
{
    const mqtt_settings &settings = options.mqtt;
    const std::string host = host_name();
    sink_identity id;
    id.base = base_topic(settings, options.sensor_tag, host);
    id.legacy_node = topic_safe(id.base);
    const std::string machine = machine_id();
    id.node = sink_names_of(machine.empty() ? host : machine, options.sensor_tag, settings.topic).node;
    id.device_name = options.sensor_tag.empty() ? host : options.sensor_tag;
    id.model = variant_name(variant_id);
    id.version = BME68X_VERSION;
    id.support_url = BME68X_SUPPORT_URL;
    id.ha_prefix = settings.ha_prefix;
    if (options.mode != sample_mode::forced) {
        // Only the first `steps` targets are in use; forced mode leaves the list empty.
        id.step_targets.assign(options.profile.target_c.begin(),
                               options.profile.target_c.begin() + options.profile.steps);
    }
    id.groups = groups_asked(options.readings);
    // Forced mode measures gas only with the heater on; the other modes count as measuring it
    // regardless.
    id.gas_measured = options.mode != sample_mode::forced || options.heater.enabled;
    id.expire_after_s = expire_after_for(options);
    return id;
}

std::string client_id_of(const program_options &options)
{
    if (!options.mqtt.client_id.empty()) {
        return options.mqtt.client_id;
    }
    // The same fallback as in identity_of(), so the client id and the node share their 16 digits
    // unless a client id is given.
    const std::string machine = machine_id();
    return sink_names_of(machine.empty() ? host_name() : machine, options.sensor_tag,
                         options.mqtt.topic)
        .client_id;
}

mqtt_endpoint endpoint_of(const mqtt_settings &settings)
{
    return {settings.host, settings.port, settings.tls, settings.ca_file};
}

mqtt_connect_request connect_request(const mqtt_settings &settings, std::string client_id,
                                     const std::string &password,
                                     std::optional<mqtt_will> will)
{
    mqtt_connect_request request;
    request.client_id = std::move(client_id);
    request.keepalive_s = settings.keepalive_s;
    request.will = std::move(will);
    request.user = settings.user;
    // A password is sent only along with a user name, and an empty one is left out.
    if (!settings.user.empty() && !password.empty()) {
        request.password = password;
    }
    return request;
}

std::chrono::milliseconds dead_after(const mqtt_settings &settings)
{
    // One and a half keepalives, in milliseconds: 60 s gives 60 * 1500 = 90000 ms.
    return std::chrono::milliseconds(settings.keepalive_s) * 1500;
}

std::vector<std::string> survey_filters(const sink_identity &id)
{
    std::vector<std::string> filters = own_config_filters(id);
    filters.push_back(step_state_filter(id));
    return filters;
}

std::thread thread_without_signals(std::function<void()> work)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so signals are blocked before it starts, leaving
    // no moment when it could take one. The caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}
