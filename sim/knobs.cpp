// Parsing of the BME68X_SIM_ knobs into board options.
#include "knobs.hpp"

#include "printable_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace sim {

namespace {

// The buses a fault can show on, as bits.
constexpr unsigned on_wiringpi = 1U << static_cast<unsigned>(BoardBus::wiringpi_spi);
// Each bus takes the bit numbered by its enumerator: wiringpi_spi is 0, spidev 1 and i2c_dev 2, so
// the masks are 1, 2 and 4, and on_every_bus is 7. A new enumerator needs its own mask here and a
// place in on_every_bus.
constexpr unsigned on_spidev = 1U << static_cast<unsigned>(BoardBus::spidev);
constexpr unsigned on_i2c = 1U << static_cast<unsigned>(BoardBus::i2c_dev);
constexpr unsigned on_every_bus = on_wiringpi | on_spidev | on_i2c;

// One knob value names a fault of either the board or the chip, so a row carries both halves and
// leaves the half it doesn't concern at none. choice_named relies on the member being called
// `name`.
struct FaultName {
    const char *name;
    BoardFault board;
    ChipFault chip;
    unsigned shown_on;
};

// The order of the rows is the order in which error messages list the names. The array size is
// spelled out, so a new row also needs the count raised.
constexpr std::array<FaultName, 13> fault_names = {{
    {"none", BoardFault::none, ChipFault::none, on_every_bus},
    {"setup-fail", BoardFault::setup_fail, ChipFault::none, on_wiringpi},
    {"spi-setup-fail", BoardFault::spi_setup_fail, ChipFault::none, on_wiringpi | on_spidev},
    {"bus-error", BoardFault::bus_error, ChipFault::none, on_every_bus},
    {"stuck-awake", BoardFault::none, ChipFault::stuck_awake, on_every_bus},
    {"no-data", BoardFault::none, ChipFault::no_data, on_every_bus},
    {"heater-fail", BoardFault::none, ChipFault::heater_fail, on_every_bus},
    {"loose-after-start", BoardFault::loose_after_start, ChipFault::none, on_every_bus},
    {"config-write-fail-once", BoardFault::config_write_fail_once, ChipFault::none, on_every_bus},
    {"every-other-cycle-fails", BoardFault::every_other_cycle_fails, ChipFault::none, on_every_bus},
    {"i2c-partial-transfer", BoardFault::i2c_partial_transfer, ChipFault::none, on_i2c},
    {"fast-clock", BoardFault::none, ChipFault::fast_clock, on_every_bus},
    {"repeat-field", BoardFault::none, ChipFault::repeat_field, on_every_bus},
}};

const char *bus_name(BoardBus bus)
{
    // The switch has no default, so a compiler that checks enum switches can point out a bus
    // without a case. The return after it is reached only by a value outside the enumerators.
    switch (bus) {
    case BoardBus::wiringpi_spi:
        return "the wiringPi board";
    case BoardBus::spidev:
        return "/dev/spidev0.0";
    case BoardBus::i2c_dev:
        return "/dev/i2c-1";
    }
    return "";
}

constexpr const char *knob_prefix = "BME68X_SIM_";
constexpr unsigned max_reset_ms = 10000;  // a thousand times the driver's wait
constexpr unsigned max_transfer_us = 100000;  // a burst read at a crawl of a bus

// The names parse_knobs accepts as known. A knob that is looked up below but not listed here is
// refused as unknown as soon as it appears in names_set, so a new knob needs an entry here as well
// as its parsing.
constexpr std::array<const char *, 25> knob_names = {
    "BME68X_SIM_CHIP_ID",        "BME68X_SIM_VARIANT",      "BME68X_SIM_FAULT",
    "BME68X_SIM_CLOCK",          "BME68X_SIM_TRACE",        "BME68X_SIM_TEMPERATURE",
    "BME68X_SIM_PRESSURE",       "BME68X_SIM_HUMIDITY",     "BME68X_SIM_GAS",
    "BME68X_SIM_REDUCING",       "BME68X_SIM_OXIDIZING",    "BME68X_SIM_DEVICE",
    "BME68X_SIM_I2C_ADDRESS",    "BME68X_SIM_LOG",          "BME68X_SIM_I2C_NO_ACK",
    "BME68X_SIM_I2C_DRIVER",     "BME68X_SIM_RESET_MS",     "BME68X_SIM_SLEEP_NEW_DATA",
    "BME68X_SIM_WARM",           "BME68X_SIM_GAS_HUMIDITY", "BME68X_SIM_SETTLE",
    "BME68X_SIM_HUMIDITY_SWING", "BME68X_SIM_TEMPERATURE_SWING", "BME68X_SIM_GAS_EVENT",
    "BME68X_SIM_TRANSFER_US",
};

// A whole decimal number, or hex after 0x.
std::optional<unsigned> parse_unsigned(const char *text)
{
    int base = 10;
    // The prefix is skipped by hand because from_chars doesn't accept 0x in base 16. An empty text
    // is fine here: text[0] is then the terminator and text[1] is not read.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    const char *end = text + std::strlen(text);
    unsigned value = 0;
    const auto [stop, ec] = std::from_chars(text, end, value, base);
    // Three ways to fail: no digits at all (an empty text or a bare "0x"), a sign or a value too
    // large for unsigned, and leftovers after the number, as in "12ms", where `stop` halts at the
    // m. from_chars skips no leading blanks, so " 12" fails too.
    if (text == end || ec != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A whole decimal number with optional fraction and exponent.
std::optional<double> parse_real(const char *text)
{
    // strtod would skip leading blanks and would report an empty text as 0 with nothing left over,
    // so both are turned away before it runs.
    if (*text == '\0' || std::strchr(" \t\n", *text) != nullptr) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Trailing characters leave `end` short of the terminator. The finite test refuses "inf" and
    // "nan", which strtod reads as numbers, and values that overflow to infinity, such as "1e999".
    if (*end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Ties a knob to the member of Air it sets through a pointer to member, so that one loop in
// parse_knobs handles the whole table. Both bounds are inclusive, and `expected` repeats them in
// words for the error message, so the two must be changed together.
struct RealKnob {
    const char *name;
    double Air::*field;
    double min;
    double max;
    const char *expected;
};

constexpr std::array<RealKnob, 9> air_knobs = {{
    {"BME68X_SIM_TEMPERATURE", &Air::temperature_c, -40.0, 85.0,
     "a temperature from -40 to 85 degrees C"},
    {"BME68X_SIM_PRESSURE", &Air::pressure_pa, 30000.0, 110000.0,
     "a pressure from 30000 to 110000 Pa"},
    {"BME68X_SIM_HUMIDITY", &Air::humidity_pct, 0.0, 100.0, "a relative humidity from 0 to 100 %"},
    {"BME68X_SIM_GAS", &Air::gas_ohm_at_300c, 2000.0, 10000000.0,
     "a gas resistance from 2000 to 10000000 ohm"},
    {"BME68X_SIM_REDUCING", &Air::reducing_ppm, 0.0, 1000.0, "a reducing gas from 0 to 1000 ppm"},
    {"BME68X_SIM_OXIDIZING", &Air::oxidizing_ppm, 0.0, 100.0, "an oxidizing gas from 0 to 100 ppm"},
    {"BME68X_SIM_WARM", &Air::die_warmer_c, 0.0, 20.0,
     "how much warmer the die reads than the air, 0 to 20 degrees C"},
    {"BME68X_SIM_GAS_HUMIDITY", &Air::gas_humidity_slope, 0.0, 0.2,
     "the fall of the gas resistance's log per g/m3 of water vapour, 0 to 0.2"},
    {"BME68X_SIM_SETTLE", &Air::settle_minutes, 0.0, 60.0,
     "the plate's settling time constant, 0 to 60 minutes"},
}};

// "LOW:HIGH" within min..max, LOW not above HIGH.
bool parse_swing(const char *text, double min, double max, double &low_out, double &high_out)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    // Only the first colon splits the text, so "30:70:90" fails when parse_real meets the second
    // one in "70:90". The temporary string lives until the end of the full expression, long enough
    // for the call.
    const auto low = parse_real(std::string(text, colon).c_str());
    const auto high = parse_real(colon + 1);
    // LOW is checked only against min and HIGH only against max; with LOW not above HIGH, that
    // keeps both within the range. Equal values pass, which makes a constant swing.
    if (!low || !high || *low < min || *high > max || *low > *high) {
        return false;
    }
    // Written only after all the checks, so a refused text leaves the caller's fields as they
    // were.
    low_out = *low;
    high_out = *high;
    return true;
}

// "HH:MM" as hours of the day.
std::optional<double> hour_of_day(std::string_view text)
{
    if (text.size() != 5 || text[2] != ':') {
        return std::nullopt;
    }
    unsigned h = 0;
    unsigned m = 0;
    const auto h_end = std::from_chars(text.data(), text.data() + 2, h);
    const auto m_end = std::from_chars(text.data() + 3, text.data() + 5, m);
    // Each from_chars call has to consume both of its digits: "7:30" already fails on length, and
    // "+7:30" because a plus sign is not a digit to from_chars. 24:00 is refused; the last time
    // accepted is 23:59.
    if (h_end.ptr != text.data() + 2 || m_end.ptr != text.data() + 5 || h > 23 || m > 59) {
        return std::nullopt;
    }
    // Dividing by 60.0 keeps the fraction: "18:30" gives 18 + 30 / 60.0 = 18.5.
    return h + m / 60.0;
}

// "HH:MM-HH:MM:PPM": a reducing gas between two times of each day.
bool parse_gas_event(const char *text, Air &air)
{
    const std::string_view event = text;
    // The two times and three separators take 12 characters, so 13 is the shortest text with at
    // least one character of PPM. The length test comes first and keeps the indexing and the
    // substr calls below within the text.
    if (event.size() < 13 || event[5] != '-' || event[11] != ':') {
        return false;
    }
    const auto from = hour_of_day(event.substr(0, 5));
    const auto to = hour_of_day(event.substr(6, 5));
    const auto ppm = parse_real(text + 12);
    // The start may be later than the end: "22:00-06:00:50" is accepted and stored as 22.0, 6.0
    // and 50. Equal times are refused, and so is a concentration of 0.
    if (!from || !to || *from == *to || !ppm || *ppm <= 0.0 || *ppm > 1000.0) {
        return false;
    }
    air.event_from_h = *from;
    air.event_to_h = *to;
    air.event_reducing_ppm = *ppm;
    return true;
}

// One of `choices`, by name; null when `value` is none of them.
template <typename Choice, std::size_t N>
const Choice *choice_named(const std::array<Choice, N> &choices, const char *value,
                           std::string &names)
{
    const Choice *found = nullptr;
    // The loop runs on after a match because it also collects the names for the caller's error
    // message. `names` is appended to, so callers pass it in empty. The result points into
    // `choices`, which must outlive it; the tables used here are namespace constants.
    for (const auto &choice : choices) {
        names += (names.empty() ? "" : ", ") + std::string(choice.name);
        if (std::strcmp(value, choice.name) == 0) {
            found = &choice;
        }
    }
    return found;
}

struct ClockName {
    const char *name;
    bool virtual_clock;
};

constexpr std::array<ClockName, 2> clock_names = {{{"real", false}, {"virtual", true}}};

}  // namespace

// Tells whether the chosen fault can show on `bus`, and returns an empty string if it can.
// parse_knobs isn't told the bus, so this check is separate and needs the options it has filled
// in.
std::string unshown_fault_error(const BoardOptions &options, BoardBus bus)
{
    const unsigned bit = 1U << static_cast<unsigned>(bus);
    std::string shown_here;
    const char *refused = nullptr;
    for (const auto &fault : fault_names) {
        if ((fault.shown_on & bit) != 0) {
            shown_here += (shown_here.empty() ? "" : ", ") + std::string(fault.name);
        } else if (fault.board == options.fault && fault.chip == options.chip.fault) {
            refused = fault.name;
        }
    }
    if (refused == nullptr) {
        return {};
    }
    return std::string("simulated board: BME68X_SIM_FAULT: ") + refused + " cannot happen on " +
           bus_name(bus) + " (faults there: " + shown_here + ")";
}

// The name and the value may come straight from the environment, so both pass through
// printable_quoted_text before they enter the message. `expected` is inserted as it is.
std::string knob_error(const char *name, const char *value, const std::string &expected)
{
    return "simulated board: " + printable_quoted_text(name) + ": cannot use \"" +
           printable_quoted_text(value) + "\" (expected " + expected + ")";
}

// Expects an array in the form of environ, ended by a null pointer. It gathers names by prefix
// alone, known or not, so that parse_knobs can refuse a misspelt one that its own lookups would
// never notice.
std::vector<std::string> knob_names_set(char *const *environment)
{
    std::vector<std::string> names;
    for (char *const *entry = environment; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, knob_prefix, std::strlen(knob_prefix)) == 0) {
            const std::string entry_text = *entry;
            // "BME68X_SIM_GAS=5000" yields "BME68X_SIM_GAS". An entry without an equals sign is
            // kept whole, because find then returns npos.
            names.push_back(entry_text.substr(0, entry_text.find('=')));
        }
    }
    return names;
}

// Stops at the first problem and returns with `error` set; the options may then be partly filled
// in, so a caller has to look at `error` before using them. A knob whose lookup gives null leaves
// its default in place.
KnobResult parse_knobs(const KnobLookup &lookup, const std::vector<std::string> &names_set)
{
    KnobResult result;
    ChipOptions &chip = result.options.chip;

    // Names come before values, so an unknown knob is reported even when another one also has a
    // bad value.
    for (const std::string &name : names_set) {
        const auto known = [&name](const char *knob) { return name == knob; };
        if (std::none_of(knob_names.begin(), knob_names.end(), known)) {
            std::string names;
            for (const char *knob : knob_names) {
                names += (names.empty() ? "" : ", ") + std::string(knob);
            }
            result.error = "simulated board: " + printable_quoted_text(name.c_str()) +
                           ": not a knob of the board (known: " + names + ")";
            return result;
        }
    }

    if (const char *value = lookup("BME68X_SIM_CHIP_ID")) {
        const auto id = parse_unsigned(value);
        // The range is tested on the wide value, before the cast to a byte; otherwise 256 would
        // silently become 0.
        if (!id || *id > 0xFF) {
            result.error = knob_error("BME68X_SIM_CHIP_ID", value,
                                      "a chip identifier 0..255, decimal or 0x hex");
            return result;
        }
        chip.chip_id = static_cast<std::uint8_t>(*id);
    }

    if (const char *value = lookup("BME68X_SIM_RESET_MS")) {
        const auto period_ms = parse_unsigned(value);
        if (!period_ms || *period_ms > max_reset_ms) {
            result.error =
                knob_error("BME68X_SIM_RESET_MS", value,
                           "a soft reset's duration 0 to " + std::to_string(max_reset_ms) + " ms");
            return result;
        }
        // The limit keeps the product small: 10000 ms gives 10000000 us, well within 32 bits.
        chip.reset_us = *period_ms * 1000U;
    }

    if (const char *value = lookup("BME68X_SIM_TRANSFER_US")) {
        const auto period_us = parse_unsigned(value);
        if (!period_us || *period_us > max_transfer_us) {
            result.error = knob_error("BME68X_SIM_TRANSFER_US", value,
                                      "a transfer's duration 0 to " +
                                          std::to_string(max_transfer_us) + " us");
            return result;
        }
        result.options.transfer_us = *period_us;
    }

    if (const char *value = lookup("BME68X_SIM_SLEEP_NEW_DATA")) {
        if (std::strcmp(value, "kept") != 0 && std::strcmp(value, "cleared") != 0) {
            result.error = knob_error("BME68X_SIM_SLEEP_NEW_DATA", value, "kept or cleared");
            return result;
        }
        // Only "kept" and "cleared" get this far, so the first letter tells them apart.
        chip.sleep_clears_new_data = value[0] == 'c';
    }

    if (const char *value = lookup("BME68X_SIM_VARIANT")) {
        if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) {
            result.error = knob_error("BME68X_SIM_VARIANT", value, "0 or 1");
            return result;
        }
        chip.variant = static_cast<std::uint8_t>(value[0] - '0');
    }

    if (const char *value = lookup("BME68X_SIM_FAULT")) {
        std::string names;
        const FaultName *found = choice_named(fault_names, value, names);
        if (found == nullptr) {
            result.error = knob_error("BME68X_SIM_FAULT", value, names);
            return result;
        }
        // Both halves are written from the same row, so choosing a chip fault sets the board's to
        // none and the other way round. Whether the fault can occur on the bus in use is left to
        // unshown_fault_error.
        result.options.fault = found->board;
        chip.fault = found->chip;
    }

    if (const char *value = lookup("BME68X_SIM_CLOCK")) {
        std::string names;
        const ClockName *found = choice_named(clock_names, value, names);
        if (found == nullptr) {
            result.error = knob_error("BME68X_SIM_CLOCK", value, names);
            return result;
        }
        result.options.virtual_clock = found->virtual_clock;
    }

    if (const char *value = lookup("BME68X_SIM_TRACE")) {
        // A knob that is set but empty is an error, unlike one that is not set, which leaves the
        // path at its default.
        if (*value == '\0') {
            result.error = knob_error("BME68X_SIM_TRACE", value, "a file name");
            return result;
        }
        result.options.trace_path = value;
    }

    if (const char *value = lookup("BME68X_SIM_LOG")) {
        if (*value == '\0') {
            result.error = knob_error("BME68X_SIM_LOG", value, "a file name");
            return result;
        }
        result.devices.log_path = value;
    }

    if (const char *value = lookup("BME68X_SIM_DEVICE")) {
        constexpr std::array<std::pair<const char *, DeviceAnswer>, 4> answers = {{
            {"present", DeviceAnswer::present},
            {"missing", DeviceAnswer::missing},
            {"denied", DeviceAnswer::denied},
            {"blocked", DeviceAnswer::blocked},
        }};
        const auto *found = std::find_if(answers.begin(), answers.end(), [value](auto &a) {
            return std::strcmp(a.first, value) == 0;
        });
        if (found == answers.end()) {
            result.error =
                knob_error("BME68X_SIM_DEVICE", value, "present, missing, denied, blocked");
            return result;
        }
        result.devices.answer = found->second;
    }

    if (const char *value = lookup("BME68X_SIM_I2C_ADDRESS")) {
        if (std::strcmp(value, "none") == 0) {
            // "none" empties the optional address, which differs from leaving the knob unset: that
            // keeps the default.
            result.devices.i2c_address.reset();
        } else if (std::strcmp(value, "0x76") == 0 || std::strcmp(value, "0x77") == 0) {
            // The dereference needs no check because the text has just matched one of two literals
            // that parse_unsigned accepts; "0x76" gives 118.
            result.devices.i2c_address = static_cast<std::uint8_t>(*parse_unsigned(value));
        } else {
            result.error = knob_error("BME68X_SIM_I2C_ADDRESS", value, "0x76, 0x77 or none");
            return result;
        }
    }

    if (const char *value = lookup("BME68X_SIM_I2C_NO_ACK")) {
        if (std::strcmp(value, "ENXIO") == 0 || std::strcmp(value, "EREMOTEIO") == 0) {
            // Both names begin with E, so the second letter decides: N for ENXIO, R for EREMOTEIO.
            result.devices.i2c_no_ack_error = value[1] == 'N' ? ENXIO : EREMOTEIO;
        } else {
            result.error = knob_error("BME68X_SIM_I2C_NO_ACK", value, "ENXIO or EREMOTEIO");
            return result;
        }
    }

    if (const char *value = lookup("BME68X_SIM_I2C_DRIVER")) {
        if (std::strcmp(value, "none") != 0 && std::strcmp(value, "bound") != 0) {
            result.error = knob_error("BME68X_SIM_I2C_DRIVER", value, "none or bound");
            return result;
        }
        result.devices.i2c_driver_bound = value[0] == 'b';
    }

    // parse_swing runs only when the knob is set and stores the two ends itself, so the body is
    // for failures alone. "30:70" leaves 30 in humidity_low_pct and 70 in humidity_high_pct.
    if (const char *value = lookup("BME68X_SIM_HUMIDITY_SWING");
        value != nullptr && !parse_swing(value, 0.0, 100.0, chip.air.humidity_low_pct,
                                         chip.air.humidity_high_pct)) {
        result.error = knob_error("BME68X_SIM_HUMIDITY_SWING", value,
                                  "LOW:HIGH, a daily swing of the humidity in %, LOW up to HIGH");
        return result;
    }

    if (const char *value = lookup("BME68X_SIM_TEMPERATURE_SWING");
        value != nullptr && !parse_swing(value, -40.0, 85.0, chip.air.temperature_low_c,
                                         chip.air.temperature_high_c)) {
        result.error = knob_error("BME68X_SIM_TEMPERATURE_SWING", value,
                                  "LOW:HIGH, a daily swing of the temperature from -40 to 85 "
                                  "degrees C, LOW up to HIGH");
        return result;
    }

    // As with the swings, success shows only in the fields parse_gas_event has written to the air.
    if (const char *value = lookup("BME68X_SIM_GAS_EVENT");
        value != nullptr && !parse_gas_event(value, chip.air)) {
        result.error = knob_error("BME68X_SIM_GAS_EVENT", value,
                                  "HH:MM-HH:MM:PPM, a reducing gas between two times of each day");
        return result;
    }

    // Handles the knobs that are a single real number. Another of this kind needs a row in
    // air_knobs and its name in knob_names, but no code here.
    for (const auto &knob : air_knobs) {
        if (const char *value = lookup(knob.name)) {
            const auto real = parse_real(value);
            if (!real || *real < knob.min || *real > knob.max) {
                result.error = knob_error(knob.name, value, knob.expected);
                return result;
            }
            // The row's pointer to member picks the field: for BME68X_SIM_PRESSURE this assigns
            // chip.air.pressure_pa.
            chip.air.*knob.field = *real;
        }
    }
    return result;
}

}  // namespace sim
