// The kernel board's bme68x-sample and bme68x-selftest, run unchanged
// through the preload library that serves /dev/spidev0.0 and /dev/i2c-1
// from the virtual chip: what they print on each bus, what reaches the bus,
// the errors a user can act on, and the options. They run on virtual time,
// but for one run of each program on the real clock.
#include "preload_log.hpp"
#include "program_run.hpp"
#include "sample_lines.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"
#include "startup_lines.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// One way of reaching the virtual chip, used as the parameter of the bus suites and as a source of
// arguments elsewhere. `args` tells the program which bus to open and `env` tells the preload
// library where its chip sits, so the two must agree: i2c_high has 0x77 in both.
struct Bus {
    const char *name;
    std::vector<std::string> args;
    Env env;
    // Also read as data: the sampler test tells the bus by the prefix "spidev" and cuts the I2C
    // address out of the end of this text, so a change of wording here has to be followed there.
    std::string opened;  // the start-up lines before the bring-up
};

// No arguments at all: the programs are expected to take /dev/spidev0.0 when no bus is named, and
// the start-up lines hold them to it.
const Bus spi = {
    "spi", {}, {}, "spidev /dev/spidev0.0 open OK!\r\nspi mode 0, 8 bits, 2000000 Hz OK!\r\n"};
const Bus i2c_low = {
    "i2c_0x76", {"--i2c", "/dev/i2c-1"}, {}, "i2c /dev/i2c-1 open OK!\r\ni2c chip at 0x76 OK!\r\n"};
const Bus i2c_high = {"i2c_0x77",
                      {"--i2c", "/dev/i2c-1", "--address", "0x77"},
                      {{"BME68X_SIM_I2C_ADDRESS", "0x77"}},
                      "i2c /dev/i2c-1 open OK!\r\ni2c chip at 0x77 OK!\r\n"};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Bus.
// Without it a failing parameterised test would show the parameter as raw bytes.
void PrintTo(const Bus &bus, std::ostream *os)
{
    *os << bus.name;
}

// Owns the name of a file for the preload library's call log, not the file's contents: the library
// of the started program writes it, and the test reads it back after the run. The file goes when
// the object does, so take lines() before the scope ends.
class LogFile {
  public:
    // The process number keeps two test processes apart and the counter keeps apart the logs of
    // one process. Process numbers are used again, so a file left under the same name by an
    // earlier run is removed first; its old lines would otherwise be open to being read as this
    // run's.
    LogFile()
        : path_(testing::TempDir() + "preload-" + std::to_string(getpid()) + "-" +
                std::to_string(count_++) + ".log")
    {
        std::remove(path_.c_str());
    }
    ~LogFile() { std::remove(path_.c_str()); }
    [[nodiscard]] const std::string &path() const { return path_; }
    // Reads the file anew at each call, so callers keep the result in a variable when they look at
    // it more than once.
    [[nodiscard]] std::vector<std::string> lines() const { return lines_of(read_file(path_)); }

  private:
    static inline int count_ = 0;
    std::string path_;
};

// Looks at the name of the entry and not at its value: "real" and "virtual" both count as a
// choice, and either one keeps run_linux from adding its default.
bool sets_clock(const Env &env)
{
    return std::any_of(env.begin(), env.end(),
                       [](const auto &entry) { return entry.first == "BME68X_SIM_CLOCK"; });
}

// On virtual time unless `env` chooses the clock.
RunResult run_linux(const char *program, const std::vector<std::string> &args, Env env,
                    std::function<bool(const std::string &, const std::string &)> done = {},
                    const LogFile *log = nullptr)
{
    RunOptions opts;
    opts.args = args;
    opts.env = std::move(env);
    // The default is added only when the caller has not chosen, since appending it regardless
    // would leave two entries for one name. `opts.env` is this call's own list, so the caller's
    // constants do not change.
    if (!sets_clock(opts.env)) {
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    }
    opts.preload = BME68X_PRELOAD_PATH;
    // Left empty, there is no condition on the output that ends the run, and the program has to
    // end by itself. With until_samples the sampler is stopped from outside, which is why such
    // tests expect `exited` to be false.
    opts.done = std::move(done);
    opts.time_limit = std::chrono::seconds(60);
    // A test that sets BME68X_SIM_LOG through `env` itself, as the one for unusable knobs does,
    // passes no log here, so that the value under test stays the only one.
    if (log != nullptr) {
        opts.env.emplace_back("BME68X_SIM_LOG", log->path());
    }
    return run_program(program, opts);
}

// Appends and does not replace: a name found in both lists stays in the result twice, that of
// `env` first. `env` is taken by value, so a shared constant such as i2c_high.env can be passed
// and keeps its contents.
Env with(Env env, const Env &more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Finds the word anywhere in a line. An empty log gives false as well, so a false result says
// something about the bus only once the log is known to hold lines.
bool has_refusal(const std::vector<std::string> &log)
{
    return std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.find("refused") != std::string::npos;
    });
}

class LinuxSample : public ::testing::TestWithParam<Bus> {};

// Each line of `text` as `program` writes it on stderr: after its name,
// but for the bring-up failure, whose text is fixed.
std::string from_program(const char *program, const std::string &text)
{
    // The programs are given by path, but the messages carry the file name alone:
    // "/some/dir/bme68x-sample" gives "bme68x-sample: ".
    const std::string prefix = std::filesystem::path(program).filename().string() + ": ";
    const std::string fixed = "Failed to initialize the device (code ";
    std::string lines;
    // Each piece keeps its newline, and a last piece without one is taken as it is; callers rely
    // on that to pass just the start of a message. "Failed to initialize the device (code
    // -3).\nRead the identifier" comes out with its first line unchanged and the program's name
    // before the second. Empty text gives empty text.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, next - at);
        // rfind with position 0 can match only at the start of the line, so it is a test for a
        // prefix; the fixed text further along in a line would not count.
        lines += (line.rfind(fixed, 0) == 0 ? "" : prefix) + line;
        at = next;
    }
    return lines;
}

}  // namespace

// Lets the sampler run until three samples are out, then judges the run twice: by its output, and
// by the library's log. The log is taken in order: first the set-up calls, then the form of each
// later transfer, then the number of transfers in each measurement cycle.
TEST_P(LinuxSample, PrintsTheSimulatedAirAndUsesOnlyTheBusItWasGiven)
{
    const Bus &bus = GetParam();
    LogFile log;
    const RunResult run =
        run_linux(LINUX_BME68X_SAMPLE_PATH, bus.args, bus.env, until_samples(3), &log);
    // Without --count the sampler goes on by itself, so having exited here means that it failed;
    // its stderr is shown as the likely reason.
    EXPECT_FALSE(run.exited) << run.err;
    expect_default_stream(run.out, bus.opened + brought_up, 3);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.notice, "") << "the kernel board reads a sensor";

    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(has_refusal(lines));
    const bool on_spi = bus.opened.rfind("spidev", 0) == 0;
    // The I2C start-up text ends in "0x76 OK!\r\n", which is 10 characters, so the four that begin
    // 10 from the end are the address. On SPI there is no address, and the string stays empty.
    const std::string address = on_spi ? "" : bus.opened.substr(bus.opened.size() - 10, 4);
    // After the set-up, each call on the node is one whole transfer. On I2C
    // the address is claimed, never forced, so a kernel driver bound to it
    // would be found.
    const std::vector<std::string> set_up =
        on_spi ? std::vector<std::string>{"open /dev/spidev0.0", "ioctl spi wr-mode 0",
                                          "ioctl spi wr-bits 8", "ioctl spi wr-speed 2000000"}
               : std::vector<std::string>{"open /dev/i2c-1", "ioctl i2c slave " + address};
    // Must hold before the next lines, which step set_up.size() entries into the log: a shorter
    // log would put the iterator past its end. Being strictly greater, it also asks for at least
    // one call after the set-up.
    ASSERT_GT(lines.size(), set_up.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + set_up.size()), set_up);
    for (auto it = lines.begin() + set_up.size(); it != lines.end(); ++it) {
        // On virtual time the library logs the waits among the bus calls; they are no transfers
        // and may stand anywhere between them.
        if (it->starts_with("sleep ")) {
            continue;
        }
        if (on_spi) {
            EXPECT_EQ(it->rfind("spi message: address 0x", 0), 0u) << *it;
        } else {
            // A register write, or the register address then a repeated-start read.
            const std::string write = "i2c transaction: write " + address + " [";
            EXPECT_EQ(it->rfind(write, 0), 0u) << *it;
            // A line without ", " is a plain register write and needs no more than the prefix
            // checked above. With one, it is a write joined to a read.
            const auto comma = it->find(", ");
            if (comma != std::string::npos) {
                // `write` ends just after the opening bracket, so a closing bracket two characters
                // further on leaves room for one byte in two digits. In the next check ", read "
                // is 7 characters and the space after the address is one more: 8 plus the 4 of
                // "0x76" compares 12 characters. The read must name the same address as the write.
                EXPECT_EQ(it->find("]"), write.size() + 2) << "one address byte: " << *it;
                EXPECT_EQ(it->substr(comma, 8 + address.size()), ", read " + address + " ") << *it;
            }
        }
    }
    const auto cycles = forced_cycles(lines);
    // The loop below would pass on an empty list, so cycles are asked for first. Two are enough,
    // although three samples were printed.
    ASSERT_GE(cycles.size(), 2u);
    for (const auto &cycle : cycles) {
        EXPECT_EQ(cycle.size(), 6u) << "transfers of one forced cycle";
    }
}

// The bus name becomes the end of the test's name, as in Buses/LinuxSample.…/i2c_0x76. GoogleTest
// wants these names to be unique and made of letters, digits and underscores, which the names of
// the Bus constants have to respect.
INSTANTIATE_TEST_SUITE_P(Buses, LinuxSample, ::testing::Values(spi, i2c_low, i2c_high),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LinuxSampleAir, ReadsTheAirTheBoardIsGiven)
{
    // The first air over SPI, the second over I2C.
    const Bus *buses[] = {&spi, &i2c_high};
    // Airs and buses are paired by index, so an air added to given_air without a bus added here
    // stops the build instead of reading past the end of `buses`.
    static_assert(std::size(buses) == std::size(given_air));
    for (std::size_t i = 0; i < std::size(given_air); ++i) {
        const Bus &bus = *buses[i];
        const GivenAir &c = given_air[i];
        SCOPED_TRACE(bus.name);
        const RunResult run =
            run_linux(LINUX_BME68X_SAMPLE_PATH, bus.args, with(bus.env, c.env), until_samples(1));
        const auto samples = samples_of(run.out);
        // An assertion and not an expectation, because samples[0] is read on the next line.
        ASSERT_GE(samples.size(), 1u) << run.out << run.err;
        expect_air(samples[0], c.air);
    }
}

namespace {

// The bus devices a program finds here, in its order: the one the preload
// library serves and any of this machine's own.
std::string devices_here(bool i2c)
{
    std::vector<std::string> paths;
    // The candidates are built in rising number order, for SPI by bus and then by chip-select. The
    // result is compared with the program's message as exact text, so both the range and the order
    // here have to be the program's own.
    if (i2c) {
        for (int bus = 0; bus < 32; ++bus) {
            paths.push_back("/dev/i2c-" + std::to_string(bus));
        }
    } else {
        for (int bus = 0; bus < 8; ++bus) {
            for (int select = 0; select < 4; ++select) {
                paths.push_back("/dev/spidev" + std::to_string(bus) + "." + std::to_string(select));
            }
        }
    }
    std::string list;
    for (const std::string &path : paths) {
        // The two served paths are listed without asking the file system, because they need not
        // exist on the machine that runs the tests. A machine with an I2C bus 20 of its own would
        // give "/dev/i2c-1, /dev/i2c-20".
        if (path == "/dev/i2c-1" || path == "/dev/spidev0.0" || std::filesystem::exists(path)) {
            list += (list.empty() ? "" : ", ") + path;
        }
    }
    return list;
}

}  // namespace

TEST(LinuxStartup, ErrorsAUserCanActOnEndWithStatusOne)
{
    // `what` only labels a failure. `out` is compared whole and so shows how far the start got:
    // empty when the device did not open, the open line when the bus was then refused or did not
    // answer, and the bring-up lines when a wrong identifier was read. `err` is written without
    // the program's name, which from_program adds.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        Env env;
        std::string out;
        std::string err;
    };
    const std::string spi_missing =
        " does not exist: enable SPI with raspi-config (Interface Options, SPI) or "
        "dtparam=spi=on in the boot config.txt, then reboot\n";
    const std::string i2c_opened = "i2c /dev/i2c-1 open OK!\r\n";
    const std::string not_found = "Failed to initialize the device (code -3).\n";
    const auto held_by_driver = [](const std::string &address) {
        return "I2C address " + address +
               " on /dev/i2c-1 is held by a kernel driver (for instance from a device-tree "
               "overlay for the sensor): remove that overlay, or read the sensor through that "
               "driver\n";
    };
    // A plain file opens, and every ioctl on it fails; with which error is
    // the kernel's (or an emulator's) choice, so the message is held up to it.
    const std::string any_error = "\x1f";
    // In a directory of its own: two runs of the suite at once do not meet.
    const ScratchDir scratch;
    // The name holds a real escape and a real bell, together the sequence that sets a terminal's
    // title. The message has to show them as the plain characters \x1b and \x07, which is what the
    // doubled backslashes in `not_a_bus_shown` spell.
    const std::string not_a_bus = scratch.file("bus\x1b]0;owned\x07");
    // Writing nothing is enough to create the file. The stream is a temporary, so it is closed at
    // the end of this statement, before any program opens the path.
    std::ofstream(not_a_bus) << "";
    const std::string not_a_bus_shown = scratch.path() + "/bus\\x1b]0;owned\\x07";
    const Case cases[] = {
        {"spi missing", {}, {{"BME68X_SIM_DEVICE", "missing"}}, "", "/dev/spidev0.0" + spi_missing},
        // A slip of the device's name where the bus is there: the devices
        // that exist are named, not a bus to enable.
        {"other spi device",
         {"--spi", "/dev/spidev7.3"},
         {},
         "",
         "/dev/spidev7.3 does not exist; the SPI devices here: " + devices_here(false) +
             " (give one with --spi)\n"},
        {"other i2c bus",
         {"--i2c", "/dev/i2c-0"},
         {},
         "",
         "/dev/i2c-0 does not exist; the I2C buses here: " + devices_here(true) +
             " (give one with --i2c)\n"},
        {"i2c missing",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_DEVICE", "missing"}},
         "",
         "/dev/i2c-1 does not exist: enable I2C with raspi-config (Interface Options, I2C) or "
         "dtparam=i2c_arm=on in the boot config.txt, then reboot\n"},
        {"spi denied",
         {},
         {{"BME68X_SIM_DEVICE", "denied"}},
         "",
         "/dev/spidev0.0: permission denied: the group spi has access; join it with "
         "sudo adduser $USER spi, then log in again\n"},
        // A device policy answers EPERM where file permissions answer EACCES.
        {"spi blocked",
         {},
         {{"BME68X_SIM_DEVICE", "blocked"}},
         "",
         "/dev/spidev0.0: permission denied: the group spi has access; join it with "
         "sudo adduser $USER spi, then log in again\n"},
        {"i2c denied",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_DEVICE", "denied"}},
         "",
         "/dev/i2c-1: permission denied: the group i2c has access; join it with "
         "sudo adduser $USER i2c, then log in again\n"},
        {"no chip at 0x76",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_I2C_ADDRESS", "0x77"}},
         i2c_opened,
         "no chip answers at I2C address 0x76 on /dev/i2c-1: check the wiring, or try "
         "--address 0x77 if the sensor's SDO is on 3.3 V\n"},
        {"no chip at 0x77",
         {"--i2c", "/dev/i2c-1", "--address", "0x77"},
         {{"BME68X_SIM_I2C_ADDRESS", "none"}},
         i2c_opened,
         "no chip answers at I2C address 0x77 on /dev/i2c-1: check the wiring, or try "
         "--address 0x76 if the sensor's SDO is on ground\n"},
        // The Raspberry Pi's own I2C controller says no acknowledge this way.
        {"no chip at 0x76, EREMOTEIO",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_I2C_ADDRESS", "0x77"}, {"BME68X_SIM_I2C_NO_ACK", "EREMOTEIO"}},
         i2c_opened,
         "no chip answers at I2C address 0x76 on /dev/i2c-1: check the wiring, or try "
         "--address 0x77 if the sensor's SDO is on 3.3 V\n"},
        {"no chip at 0x77, EREMOTEIO",
         {"--i2c", "/dev/i2c-1", "--address", "0x77"},
         {{"BME68X_SIM_I2C_ADDRESS", "none"}, {"BME68X_SIM_I2C_NO_ACK", "EREMOTEIO"}},
         i2c_opened,
         "no chip answers at I2C address 0x77 on /dev/i2c-1: check the wiring, or try "
         "--address 0x76 if the sensor's SDO is on ground\n"},
        // The register address went out, the read never came back.
        {"partial i2c transaction",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_FAULT", "i2c-partial-transfer"}},
         i2c_opened,
         "cannot read from /dev/i2c-1: Input/output error\n"},
        {"spi clock refused",
         {},
         {{"BME68X_SIM_FAULT", "spi-setup-fail"}},
         "spidev /dev/spidev0.0 open OK!\r\n",
         "cannot set /dev/spidev0.0 to SPI mode 0, 8 bits, 2 MHz: Invalid argument\n"},
        {"driver bound at 0x76",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_I2C_DRIVER", "bound"}},
         i2c_opened,
         held_by_driver("0x76")},
        {"driver bound at 0x77",
         {"--i2c", "/dev/i2c-1", "--address", "0x77"},
         {{"BME68X_SIM_I2C_DRIVER", "bound"}, {"BME68X_SIM_I2C_ADDRESS", "0x77"}},
         i2c_opened,
         held_by_driver("0x77")},
        // The identifier read says what to check.
        {"same family",
         {},
         {{"BME68X_SIM_CHIP_ID", "0x60"}},
         spi.opened + bring_up_of("0x60"),
         not_found + "Read the identifier 0x60, not the sensor's 0x61, from /dev/spidev0.0: a "
                     "sensor of the same family that this program does not drive.\n"},
        {"no answer, all low",
         {},
         {{"BME68X_SIM_CHIP_ID", "0x00"}},
         spi.opened + bring_up_of("0x00"),
         not_found + "Read the identifier 0x00, not the sensor's 0x61, from /dev/spidev0.0: no "
                     "chip answers; check the wiring, the sensor's power, SDO and chip-select.\n"},
        {"no answer, all high",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_CHIP_ID", "255"}},
         i2c_low.opened + bring_up_of("0xff"),
         not_found + "Read the identifier 0xff, not the sensor's 0x61, from /dev/i2c-1 at address "
                     "0x76: no chip answers; check the wiring, the sensor's power, SDO and "
                     "chip-select.\n"},
        {"another device on spi",
         {},
         {{"BME68X_SIM_CHIP_ID", "0x42"}},
         spi.opened + bring_up_of("0x42"),
         not_found + "Read the identifier 0x42, not the sensor's 0x61, from /dev/spidev0.0: "
                     "another device answers on this chip-select; check the wiring and --spi.\n"},
        {"another device on i2c", i2c_high.args,
         with(i2c_high.env, {{"BME68X_SIM_CHIP_ID", "0x42"}}),
         i2c_high.opened + bring_up_of("0x42"),
         not_found + "Read the identifier 0x42, not the sensor's 0x61, from /dev/i2c-1 at address "
                     "0x77: another device answers at this address; check --address (0x76 or "
                     "0x77, as the sensor's SDO sets it).\n"},
        {"bus error",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_FAULT", "bus-error"}},
         i2c_opened,
         "cannot read from /dev/i2c-1: Input/output error\n"},
        // A path is echoed made printable in every message.
        {"escape in a missing path",
         {"--spi", "/dev/\x1b[2Jspi\\dev"},
         {},
         "",
         "/dev/\\x1b[2Jspi\\\\dev does not exist; the SPI devices here: " + devices_here(false) +
             " (give one with --spi)\n"},
        {"escape in a path that is no bus",
         {"--i2c", not_a_bus},
         {},
         "i2c " + not_a_bus_shown + " open OK!\r\n",
         "cannot use I2C address 0x76 on " + not_a_bus_shown + ": " + any_error},
        {"escape in a path that is no SPI device",
         {"--spi", not_a_bus},
         {},
         "spidev " + not_a_bus_shown + " open OK!\r\n",
         "cannot set " + not_a_bus_shown + " to SPI mode 0, 8 bits, 2 MHz: " + any_error},
    };
    for (const auto &c : cases) {
        // Each case is run through both programs with the same expected text, so the start-up
        // messages of the two may differ in nothing but the name in front.
        for (const char *program : {LINUX_BME68X_SAMPLE_PATH, LINUX_BME68X_SELFTEST_PATH}) {
            SCOPED_TRACE(std::string(c.what) + " " + program);
            const RunResult run = run_linux(program, c.args, c.env);
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, c.out);
            // The marker stands for the system's own reason. The text before it is compared
            // exactly; after it, stderr must hold one newline in all and end with it, so the
            // reason is there to read on the same line and nothing follows.
            if (c.err.ends_with(any_error)) {
                const std::string head =
                    from_program(program, c.err.substr(0, c.err.size() - any_error.size()));
                EXPECT_EQ(run.err.substr(0, head.size()), head);
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
            } else {
                EXPECT_EQ(run.err, from_program(program, c.err));
            }
        }
    }
}

// A standard stream closed at start: the device must not take its number,
// or the error message that follows would be written into the sensor.
// Started by the service (its start script names the settings file), the
// advice names the settings keys of that file, and a mistake only the user
// can mend ends with status 2, which the unit does not restart; a failure
// that starting again may mend keeps status 1.
TEST(LinuxStartup, InTheServiceAdviceNamesTheSettingsKeyAndAMistakeEndsWithStatusTwo)
{
    // Passed on in BME68X_SETTINGS_FILE, and looked for only as text in the advice; the test does
    // not create this file.
    const std::string file = "/etc/bme68x-sample/hall.conf";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        Env env;
        int status;
        // Empty where the exit status alone is of interest; the comparison is then skipped.
        std::string said;  // the last line on stderr
    };
    const Case cases[] = {
        {"no chip at 0x76",
         {"--i2c", "/dev/i2c-1"},
         {{"BME68X_SIM_I2C_ADDRESS", "0x77"}},
         2,
         "bme68x-sample: no chip answers at I2C address 0x76 on /dev/i2c-1: check the wiring, or "
         "try "
         "ADDRESS=0x77 in " +
             file + " if the sensor's SDO is on 3.3 V"},
        {"another device on i2c",
         {"--i2c", "/dev/i2c-1", "--address", "0x77"},
         {{"BME68X_SIM_I2C_ADDRESS", "0x77"}, {"BME68X_SIM_CHIP_ID", "0x42"}},
         2,
         "bme68x-sample: Read the identifier 0x42, not the sensor's 0x61, from /dev/i2c-1 at "
         "address 0x77: "
         "another device answers at this address; check ADDRESS= in " +
             file + " (0x76 or 0x77, as the sensor's SDO sets it)."},
        {"another device on spi",
         {},
         {{"BME68X_SIM_CHIP_ID", "0x42"}},
         2,
         "bme68x-sample: Read the identifier 0x42, not the sensor's 0x61, from /dev/spidev0.0: "
         "another device "
         "answers on this chip-select; check the wiring and DEVICE= in " +
             file + "."},
        {"other i2c bus",
         {"--i2c", "/dev/i2c-0"},
         {},
         2,
         "bme68x-sample: /dev/i2c-0 does not exist; the I2C buses here: " + devices_here(true) +
             " (give one with DEVICE= in " + file + ")"},
        {"no bus", {}, {{"BME68X_SIM_DEVICE", "missing"}}, 2, ""},
        {"denied", {}, {{"BME68X_SIM_DEVICE", "denied"}}, 2, ""},
        {"driver bound", {"--i2c", "/dev/i2c-1"}, {{"BME68X_SIM_I2C_DRIVER", "bound"}}, 2, ""},
        {"bus error", {"--i2c", "/dev/i2c-1"}, {{"BME68X_SIM_FAULT", "bus-error"}}, 1, ""},
        {"spi clock refused", {}, {{"BME68X_SIM_FAULT", "spi-setup-fail"}}, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings file in the environment is what tells this run from one at a shell: a
        // missing bus or a silent address gives status 1 in the test above and status 2 here,
        // while a bus error and a refused SPI clock stay at 1.
        const RunResult run = run_linux(LINUX_BME68X_SAMPLE_PATH, c.args,
                                        with(c.env, {{"BME68X_SETTINGS_FILE", file}}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        const auto said = lines_of(run.err);
        ASSERT_FALSE(said.empty());
        // A wrong identifier is reported in two lines, the fixed failure line and then the advice,
        // so the last line is the one compared.
        if (!c.said.empty()) {
            EXPECT_EQ(said.back(), c.said);
        }
        // Checked for every case, also those with no text of their own: whoever runs the service
        // edits the settings file and has no command line on which to give --address.
        EXPECT_EQ(run.err.find("--address"), std::string::npos) << run.err;
    }
}

// The system hands out the lowest free descriptor, so with stderr closed the next file opened
// would become number 2 and receive whatever is written to stderr. The run is made to fail after
// the bring-up so that there is such a message, and the log shows where the device was opened.
TEST(LinuxStartup, ClosedStdinOrStderrIsNotHandedToTheDevice)
{
    struct Case {
        const char *what;
        // Compared by address with &spi below to choose the expected device, so it has to point at
        // the constants themselves and not at copies.
        const Bus *bus;
        bool stdin_closed;
        bool stderr_closed;
    };
    const Case cases[] = {
        {"stderr closed, spi", &spi, false, true},
        {"stderr closed, i2c", &i2c_low, false, true},
        {"stdin closed, spi", &spi, true, false},
        {"both closed, i2c", &i2c_low, true, true},
    };
    for (const auto &c : cases) {
        for (const char *program : {LINUX_BME68X_SAMPLE_PATH, LINUX_BME68X_SELFTEST_PATH}) {
            SCOPED_TRACE(std::string(c.what) + " " + program);
            LogFile log;
            // Filled in by hand because run_linux has no parameter for closing a stream; the
            // virtual clock, the log and the preload library therefore have to be given here too.
            RunOptions opts;
            opts.args = c.bus->args;
            // Another chip: the bring-up fails with a message on stderr.
            opts.env = {{"BME68X_SIM_CLOCK", "virtual"},
                        {"BME68X_SIM_CHIP_ID", "0x60"},
                        {"BME68X_SIM_LOG", log.path()}};
            opts.preload = BME68X_PRELOAD_PATH;
            opts.stdin_closed = c.stdin_closed;
            opts.stderr_closed = c.stderr_closed;
            const RunResult run = run_program(program, opts);
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exit_status, 1);
            // With stderr closed the message itself cannot be read back, so stdout shows that the
            // program got as far as the identifier.
            EXPECT_TRUE(run.out.ends_with("bme680 init OK\r\n")) << run.out;
            const auto lines = log.lines();
            ASSERT_FALSE(lines.empty());
            // The library names a node opened on descriptor 0, 1 or 2.
            EXPECT_EQ(lines.front(),
                      "open " + std::string(c.bus == &spi ? "/dev/spidev0.0" : "/dev/i2c-1"));
        }
    }
}

// A path that is no device of its bus: what the kernel refuses is named
// with its own reason, whatever that reason is.
TEST(LinuxStartup, PathThatIsNoDeviceOfTheBusEndsWithStatusOne)
{
    // /dev/null opens and is refused at the first bus setting, so the open line is already
    // printed. The root directory fails at the open itself, and stdout stays empty.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string refused;  // the start of the one line on stderr
    } cases[] = {
        {{"--spi", "/dev/null"},
         "spidev /dev/null open OK!\r\n",
         "cannot set /dev/null to SPI mode 0, 8 bits, 2 MHz: "},
        {{"--i2c", "/dev/null"},
         "i2c /dev/null open OK!\r\n",
         "cannot use I2C address 0x76 on /dev/null: "},
        {{"--spi", "/"}, "", "cannot open /: "},
    };
    for (const auto &c : cases) {
        for (const char *program : {LINUX_BME68X_SAMPLE_PATH, LINUX_BME68X_SELFTEST_PATH}) {
            SCOPED_TRACE(c.args.back() + " " + program);
            const RunResult run = run_linux(program, c.args, {});
            ASSERT_TRUE(run.exited);
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, c.out);
            const std::string refused = from_program(program, c.refused);
            EXPECT_EQ(run.err.rfind(refused, 0), 0U) << run.err;
            // The expected start plus a bare newline would be exactly refused.size() + 1 long, so
            // being longer means that at least one character of a reason was printed. The next
            // check wants the first newline to be the last character, which makes it a single
            // line.
            EXPECT_GT(run.err.size(), refused.size() + 1) << "the kernel's reason";
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
}

// The one run of each program on the real clock, over SPI: the sampler's
// first readings, and the self-test that a broken heater ends after its
// first reading, about a second in.
TEST(LinuxRealClock, SamplerReadsAndSelftestEndsOnABrokenHeater)
{
    // Naming the clock here is what keeps run_linux from adding the virtual one.
    const Env real_clock = {{"BME68X_SIM_CLOCK", "real"}};
    const RunResult sample =
        run_linux(LINUX_BME68X_SAMPLE_PATH, spi.args, real_clock, until_samples(2));
    EXPECT_FALSE(sample.exited) << sample.err;
    expect_default_stream(sample.out, spi.opened + brought_up, 2);
    EXPECT_EQ(sample.err, "");

    const RunResult selftest = run_linux(LINUX_BME68X_SELFTEST_PATH, spi.args,
                                         with(real_clock, {{"BME68X_SIM_FAULT", "heater-fail"}}));
    ASSERT_TRUE(selftest.exited);
    EXPECT_EQ(selftest.exit_status, 1);
    // The failure is reported on stdout, after a bring-up that succeeds: the broken heater shows
    // only in the self-test, so the status is 1 while stderr stays empty.
    EXPECT_EQ(selftest.out, spi.opened + brought_up +
                                "API name [bme68x_selftest_check]  Error [-5] : Self test error\r\n"
                                "self-test failed (code -5)\n");
    EXPECT_EQ(selftest.err, "");
}

// The kernel board's pause ends at a stop and is not taken up again: a
// minute's interval still ends at SIGTERM at once.
TEST(LinuxRealClock, StopEndsALongPauseAtOnce)
{
    RunOptions opts;
    opts.args = {"--interval", "60000"};
    opts.env = {{"BME68X_SIM_CLOCK", "real"}};
    opts.preload = BME68X_PRELOAD_PATH;
    opts.done = until_samples(1);
    opts.signal_when_done = SIGTERM;
    // Two seconds of real time against a pause of sixty: had the signal not cut the pause short,
    // the run would be killed at this limit and `exited` would be false.
    opts.time_limit = std::chrono::milliseconds(2000);
    const RunResult run = run_program(LINUX_BME68X_SAMPLE_PATH, opts);
    ASSERT_TRUE(run.exited) << "killed at the time limit";
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // One sample and no more: the stop does not let another measurement through.
    expect_default_stream(run.out, spi.opened + brought_up, 1);
}

// On virtual time the library logs each sleep: the measurement wait of each
// cycle in microseconds, and the pause between cycles of --interval
// milliseconds.
TEST(LinuxSampleTiming, SleepsAreTheMeasurementAndTheIntervalAsked)
{
    // The second interval covers the edge: with 0 there is nothing to wait for, yet a pause is
    // still expected in the log.
    for (const char *interval : {"1234", "0"}) {
        SCOPED_TRACE(interval);
        LogFile log;
        const RunResult run = run_linux(LINUX_BME68X_SAMPLE_PATH,
                                        {"--count", "3", "--interval", interval}, {}, {}, &log);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::string measuring = "sleep 142590 us";
        std::vector<std::string> sleeps;
        for (const std::string &line : log.lines()) {
            // From the first measurement on: the bring-up's waits are the driver's.
            if (line.starts_with("sleep ") && (!sleeps.empty() || line == measuring)) {
                sleeps.push_back(line);
            }
        }
        // Milliseconds to microseconds: "1234" gives "sleep 1234000 us" and "0" gives "sleep 0
        // us".
        const std::string pause = "sleep " + std::to_string(std::stoul(interval) * 1000) + " us";
        // Three measurements with two pauses between them: after the last of --count the program
        // ends without another pause.
        EXPECT_EQ(sleeps,
                  (std::vector<std::string>{measuring, pause, measuring, pause, measuring}));
    }
}

// A log the library cannot write is refused as the simulated board refuses
// a trace it cannot write.
TEST(LinuxStartup, UnusableKnobOfThePreloadLibraryEndsWithStatusTwo)
{
    // Each environment holds just the knob under test. The messages begin with "simulated board: "
    // and not with the program's name because they come from the library, so from_program is not
    // used; stdout is empty as the program has printed nothing by then.
    const std::pair<Env, std::string> cases[] = {
        {{{"BME68X_SIM_I2C_ADDRESS", "0x78"}},
         "simulated board: BME68X_SIM_I2C_ADDRESS: cannot use \"0x78\" (expected 0x76, 0x77 or "
         "none)\n"},
        {{{"BME68X_SIM_LOG", "/nonexistent-dir/calls.log"}},
         "simulated board: BME68X_SIM_LOG: cannot use \"/nonexistent-dir/calls.log\" (expected "
         "a file the board can write)\n"},
        {{{"BME68X_SIM_LOG", ""}},
         "simulated board: BME68X_SIM_LOG: cannot use \"\" (expected a file name)\n"},
    };
    for (const auto &[env, err] : cases) {
        SCOPED_TRACE(env.front().first + "=" + env.front().second);
        const RunResult run = run_linux(LINUX_BME68X_SAMPLE_PATH, {}, env);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
    }
}

TEST(LinuxOptions, BadCommandLinesEndWithStatusTwo)
{
    // `error` leaves out the program's name and the usage line, which are added when comparing.
    // The bad address value comes with --i2c so that the value is what gets refused; without that
    // option the complaint would be about the bus. In the last case the name is shown only up to
    // the "=", with its escape made printable.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--spi"}, "option --spi needs a value"},
        {{"--address", "0x78", "--i2c", "/dev/i2c-1"},
         "bad value for --address: expected 0x76 or 0x77"},
        {{"--address", "0x77"}, "--address applies to the I2C bus: give --i2c DEVICE too"},
        {{"--address", "0x77", "--spi", "/dev/spidev0.0"},
         "--address applies to the I2C bus: give --i2c DEVICE too"},
        {{"--spi", "/dev/spidev0.0", "--i2c", "/dev/i2c-1"}, "choose one bus: --spi or --i2c"},
        {{"spi"}, "unexpected argument spi"},
        {{"-\x1b"}, "unknown option -\\x1b"},
        {{"--spy\x1b[31m=/dev/spidev0.0"}, "unknown option --spy\\x1b[31m"},
    };
    for (const auto &c : cases) {
        // std::pair deduces pointers from the string literals, which gives both entries the same
        // type; the list could not be formed from arrays of different lengths.
        for (const auto &[program, name] :
             {std::pair{LINUX_BME68X_SAMPLE_PATH, "bme68x-sample"},
              std::pair{LINUX_BME68X_SELFTEST_PATH, "bme68x-selftest"}}) {
            SCOPED_TRACE(c.args.front() + " " + name);
            const RunResult run = run_linux(program, c.args, {});
            ASSERT_TRUE(run.exited);
            // Status 2 sets a mistake on the command line apart from the device errors above,
            // which end with 1 outside the service.
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string(name) + ": " + c.error + "\nUsage: " + name +
                                   " [OPTION]... (--help lists the options)\n");
        }
    }
}

TEST(LinuxOptions, VersionNamesTheKernelBoard)
{
    for (const auto &[program, name] : {std::pair{LINUX_BME68X_SAMPLE_PATH, "bme68x-sample"},
                                        std::pair{LINUX_BME68X_SELFTEST_PATH, "bme68x-selftest"}}) {
        const RunResult run = run_linux(program, {"--version"}, {});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_TRUE(run.out.starts_with(std::string(name) + " ")) << run.out;
        EXPECT_TRUE(run.out.ends_with(" (kernel board)\n")) << run.out;
        // Together with the start and end checked above this holds the version to a single line;
        // the text in between is left open, so a new version number needs no change here.
        EXPECT_EQ(lines_of(run.out).size(), 1U) << run.out;
    }
}

TEST(LinuxOptions, HelpNamesTheBusOptionsAndTouchesNoDevice)
{
    LogFile log;
    const RunResult run = run_linux(LINUX_BME68X_SAMPLE_PATH, {"--help"}, {}, {}, &log);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.rfind("Usage: bme68x-sample [OPTION]...\n", 0), 0u) << run.out;
    for (const char *option : {"--spi DEVICE", "--i2c DEVICE", "--address ADDR"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.err, "");
    // An empty log means that help was printed before any call the library records, neither an
    // open nor a sleep.
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// A class of its own, because GoogleTest ties the parameter list to the fixture: the self-test can
// so be given other buses than the sampler.
class LinuxSelftest : public ::testing::TestWithParam<Bus> {};

}  // namespace

TEST_P(LinuxSelftest, WorkingSensorPasses)
{
    const Bus &bus = GetParam();
    LogFile log;
    // No end condition is passed: the self-test has to finish by itself, and its whole output is
    // compared, from the open line to the verdict.
    const RunResult run = run_linux(LINUX_BME68X_SELFTEST_PATH, bus.args, bus.env, {}, &log);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, bus.opened + brought_up + "self-test passed\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(has_refusal(log.lines()));
}

// One run on each kind of bus; the I2C one is at 0x77, so it takes --address through the self-test
// as well.
INSTANTIATE_TEST_SUITE_P(Buses, LinuxSelftest, ::testing::Values(spi, i2c_high),
                         [](const auto &info) { return std::string(info.param.name); });
