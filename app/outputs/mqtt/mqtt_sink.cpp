// The MQTT sink's door: the files it needs checked before the board
// starts, the one sink of the program and its thread started, and
// --ha-forget.
#include "mqtt_sink.hpp"

#include "error_line.hpp"
#include "ha_forget.hpp"
#include "mqtt_link.hpp"
#include "record_spool.hpp"
#include "sink_setup.hpp"
#include "sink_thread.hpp"
#include "small_file.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

const char *const mqtt_sink_lacking = nullptr;

namespace {

// A file the sink cannot use: one line on stderr, and the program ends with
// status 2 from main.
bool refuse(const std::string &line)
{
    error_line("%s\n", line.c_str());
    return false;
}

// The first line of the password file, without its line end. A file every
// user may read is refused: its password is no secret. One the owner's
// group may read is taken, as that is how a service's user is handed a
// file of root's (root:GROUP, mode 0640), and the group bits of a file
// with an access list, as systemd's credentials are, are the list's mask.
// Once the password is held the process is no longer dumpable: no core
// file and no other process of the user reads it from memory.
bool read_password(const std::string &path, std::string &password)
{
    const small_file file = read_small_file(path, 4096, file_kind::any);
    if (file.error != 0) {
        return refuse("cannot read the MQTT password file " + path + ": " +
                      std::strerror(file.error));
    }
    if (S_ISREG(file.mode) && (file.mode & S_IROTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", file.mode & 07777U);
        return refuse("the MQTT password file " + path + " may be read by every user (mode " +
                      mode + "): make it the owner's alone (chmod 600 " + path + ")");
    }
    std::string text = file.text;
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.empty()) {
        return refuse("the MQTT password file " + path +
                      " is empty: put the password on its first line");
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return refuse(std::string("cannot keep the MQTT password out of core dumps: ") +
                      std::strerror(errno));
    }
    password = std::move(text);
    return true;
}

// A CA file must hold certificates the TLS library reads (X.509, in PEM);
// the handshake checks the server's against them.
bool check_ca_file(const std::string &path)
{
    const small_file file = read_small_file(path, std::size_t{1} << 22, file_kind::any);
    if (file.error != 0) {
        return refuse("cannot read the MQTT CA file " + path + ": " + std::strerror(file.error));
    }
    const std::string &text = file.text;
    const std::size_t begin = text.find("-----BEGIN CERTIFICATE-----");
    std::string reason = "no PEM certificate";
    if (begin != std::string::npos &&
        text.find("-----END CERTIFICATE-----", begin) != std::string::npos &&
        mqtt_tls_takes_ca_file(path, reason)) {
        return true;
    }
    return refuse("the MQTT CA file " + path + " holds no certificate the TLS library reads (" +
                  (reason.empty() ? "no reason given" : reason) + ")");
}

// The program's one sink; never freed, so a thread left at exit still finds it.
mqtt_publisher *sink = nullptr;
std::string sink_password;
std::unique_ptr<record_queue> sink_queue;

void stop_at_exit()
{
    if (sink != nullptr) {
        sink->stop();
    }
}

}  // namespace

int mqtt_forget(const program_options &options)
{
    return forget_sensor(options, sink_password);
}

bool mqtt_sink_open(const program_options &options)
{
    const mqtt_settings &mqtt = options.mqtt;
    if (!mqtt.enabled) {
        return true;
    }
    if (!mqtt.password_file.empty() && !read_password(mqtt.password_file, sink_password)) {
        return false;
    }
    if (!mqtt.ca_file.empty() && !check_ca_file(mqtt.ca_file)) {
        return false;
    }
    if (mqtt.spool_dir.empty()) {
        sink_queue = std::make_unique<memory_queue>(memory_queue_records);
    } else {
        std::string error;
        sink_queue = open_record_spool(mqtt.spool_dir,
                                       std::uint64_t{mqtt.spool_max_mb} * 1024U * 1024U, error);
        if (!sink_queue) {
            return refuse(error);
        }
    }
    return true;
}

bool mqtt_sink_start(const program_options &options, std::uint32_t variant_id)
{
    if (!options.mqtt.enabled || sink != nullptr) {
        return true;
    }
    std::unique_ptr<mqtt_publisher> made =
        make_mqtt_publisher(options, std::move(sink_password), std::move(sink_queue));
    if (!made->ready()) {
        return refuse(std::string("cannot start the MQTT sink: ") + std::strerror(errno));
    }
    if (const std::size_t longest = made->longest_topic(); longest > max_mqtt_string_bytes) {
        return refuse("the MQTT topics made of --mqtt-topic and --ha-prefix reach " +
                      std::to_string(longest) + " bytes, and MQTT takes at most " +
                      std::to_string(max_mqtt_string_bytes) + ": give shorter ones");
    }
    sink = made.release();
    sink->start(variant_id);
    std::atexit(stop_at_exit);
    return true;
}

bool mqtt_sink_running()
{
    return sink != nullptr;
}

void mqtt_sink_offer(std::string_view record, int step)
{
    if (sink != nullptr) {
        sink->offer(record, step);
    }
}

void mqtt_sink_health(std::uint64_t read_failures, std::uint32_t failures_in_row)
{
    if (sink != nullptr) {
        sink->health(read_failures, failures_in_row);
    }
}

mqtt_link_metrics mqtt_sink_metrics()
{
    return sink != nullptr ? sink->metrics() : mqtt_link_metrics{false, 0, 0};
}
