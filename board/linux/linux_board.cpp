// Start-up of the kernel board: opening the bus the user chose, what to do
// when that fails, the hooks, the first bring-up; and the loop's pause.
#include "linux_board.hpp"

#include "board_sleep.hpp"
#include "console.hpp"
#include "device_lock.hpp"
#include "error_line.hpp"
#include "linux_i2c.hpp"
#include "linux_spi.hpp"
#include "printable_text.hpp"
#include "run_end.hpp"
#include "setup_advice.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Opens the spidev or i2c-dev bus the user chose, connects it to the driver and runs the first
// bring-up. bme68x_linux_board_init takes the device lock first; start_spi or start_i2c then opens
// the bus and fills the record's context and transfer hooks, and the delay hook and bring-up
// follow. Bus failures are not fatal on the spot: the helpers print one line, request the end of
// the run and return false, which each caller hands up. The bus objects and the chosen bus are
// file-level state, shared by start-up and the identifier advice.
constexpr std::uint8_t reg_chip_id = 0xD0;
constexpr std::uint8_t sensor_chip_id = 0x61;  // what the sensor this program drives answers
// Identifiers of the family's other sensors, which this program does not
// drive.
constexpr std::array<std::uint8_t, 4> family_chip_ids = {0x56, 0x57, 0x58, 0x60};

// The device record keeps a pointer to one of these in bus_ctx and the hooks use it on each
// transfer, so they must outlive start-up; locals of start_spi or start_i2c would dangle.
linux_spi_bus spi_bus;
linux_i2c_bus i2c_bus;
// Kept for advise_on_identifier, which is handed only the record and the result. The copy holds
// the device pointer, not the text, so the caller's string must still exist during bring-up.
linux_bus_choice chosen_bus;

// One line on stderr and the end of the run with `status`: false, for the
// start-up to return.
bool fail_with(int status, const char *format, const char *device, const char *detail = "")
{
    // Text beyond 767 characters is cut off, not overrun. The finished line goes out through
    // "%s\n", so a percent sign in a device name is not read as a conversion. A format with a
    // single %s simply leaves `detail` unused.
    char line[768];
    std::snprintf(line, sizeof line, format, device, detail);
    error_line("%s\n", line);
    run_end_request(status);
    return false;
}

// A failure starting again may mend (a bus error): status 1.
bool fail(const char *format, const char *device, const char *detail = "")
{
    return fail_with(EXIT_FAILURE, format, device, detail);
}

// The bus devices of one kind that exist here, by their usual names
// (/dev/i2c-N, /dev/spidevB.C).
std::vector<std::string> bus_devices(bus_kind kind)
{
    std::vector<std::string> found;
    if (kind == bus_kind::i2c) {
        // F_OK tests existence only, so a node the user may not open is listed too. Numbers 0 to
        // 31 are probed; a bus numbered higher does not appear.
        for (int bus = 0; bus < 32; ++bus) {
            std::string path = "/dev/i2c-" + std::to_string(bus);
            if (access(path.c_str(), F_OK) == 0) {
                found.push_back(std::move(path));
            }
        }
    } else {
        // Buses 0 to 7 with chip selects 0 to 3, 32 paths in all, in ascending order.
        for (int bus = 0; bus < 8; ++bus) {
            for (int select = 0; select < 4; ++select) {
                std::string path =
                    "/dev/spidev" + std::to_string(bus) + "." + std::to_string(select);
                if (access(path.c_str(), F_OK) == 0) {
                    found.push_back(std::move(path));
                }
            }
        }
    }
    return found;
}

// The user can act on a missing node and on a closed one; anything else is
// named with the system's own words. A missing node where others of its
// kind exist is a slip of the device's name, not a bus left disabled.
bool fail_open(const linux_bus_choice &choice, int error)
{
    const bool spi = choice.kind == bus_kind::spi;
    const std::string device = printable_text(choice.device);
    const int refused = user_refusal_status();
    if (error == ENOENT) {
        // Only when no other node of this kind exists does the advice below, to enable the bus,
        // apply.
        if (const std::vector<std::string> others = bus_devices(choice.kind); !others.empty()) {
            std::string list;
            for (const std::string &other : others) {
                list += (list.empty() ? "" : ", ") + other;
            }
            // For /dev/spidev0.5 where two others exist, the command line user reads
            // "/dev/spidev0.5 does not exist; the SPI devices here: /dev/spidev0.0, /dev/spidev0.1
            // (give one with --spi)". The text contains the user's own input, so it is passed as
            // an argument to "%s", not as the format.
            const std::string advice =
                device +
                (spi ? " does not exist; the SPI devices here: "
                     : " does not exist; the I2C buses here: ") +
                list + " (give one with " +
                setting_named(spi ? user_setting::spi_device : user_setting::i2c_device) + ")";
            return fail_with(refused, "%s", advice.c_str());
        }
        return fail_with(
            refused,
            spi ? "%s does not exist: enable SPI with raspi-config (Interface Options, SPI) or "
                  "dtparam=spi=on in the boot config.txt, then reboot"
                : "%s does not exist: enable I2C with raspi-config (Interface Options, I2C) or "
                  "dtparam=i2c_arm=on in the boot config.txt, then reboot",
            device.c_str());
    }
    if (error == EACCES || error == EPERM) {
        return fail_with(refused,
                         spi ? "%s: permission denied: the group spi has access; join it with "
                               "sudo adduser $USER spi, then log in again"
                             : "%s: permission denied: the group i2c has access; join it with "
                               "sudo adduser $USER i2c, then log in again",
                         device.c_str());
    }
    return fail("cannot open %s: %s", device.c_str(), std::strerror(error));
}

// The record is filled only after both the open and the configuration succeed, so a failure leaves
// it as the caller passed it.
bool start_spi(bme68x_device *dev, const linux_bus_choice &choice)
{
    if (const int error = linux_spi_open(spi_bus, choice.device); error != 0) {
        return fail_open(choice, error);
    }
    const std::string device = printable_text(choice.device);
    console_line("spidev %s open OK!\r\n", device.c_str());
    if (const int error = linux_spi_configure(spi_bus); error != 0) {
        // Only the clock is filled in here; both %s stay in the text for fail to replace. At
        // 2000000 Hz the division gives "2 MHz"; a fraction of a megahertz would be dropped.
        const std::string format = "cannot set %s to SPI mode 0, 8 bits, " +
                                   std::to_string(spi_clock_hz / 1000000) + " MHz: %s";
        return fail(format.c_str(), device.c_str(), std::strerror(error));
    }
    console_line("spi mode 0, 8 bits, %u Hz OK!\r\n", static_cast<unsigned>(spi_clock_hz));
    dev->bus_type = bus_spi;
    dev->bus_ctx = &spi_bus;
    // One function serves both directions because an SPI transfer sends and receives at once.
    dev->read_fn = bme68x_linux_spi_transfer;
    dev->write_fn = bme68x_linux_spi_transfer;
    return true;
}

// Three steps, each ruling out a different fault: the open finds a missing or closed node, the
// claim a kernel driver on the address, the one-byte read an absent chip. The record is filled
// only after all three.
bool start_i2c(bme68x_device *dev, const linux_bus_choice &choice)
{
    if (const int error = linux_i2c_open(i2c_bus, choice.device, choice.i2c_address); error != 0) {
        return fail_open(choice, error);
    }
    const std::string device = printable_text(choice.device);
    console_line("i2c %s open OK!\r\n", device.c_str());
    // The transfers carry the address in their own messages and do not depend on this claim; it is
    // made because it reports a bound kernel driver as EBUSY.
    if (const int error = linux_i2c_claim_address(i2c_bus); error != 0) {
        if (error == EBUSY) {
            error_line("I2C address 0x%02x on %s is held by a kernel driver (for instance from "
                       "a device-tree overlay for the sensor): remove that overlay, or read the "
                       "sensor through that driver\n",
                       choice.i2c_address, device.c_str());
        } else {
            error_line("cannot use I2C address 0x%02x on %s: %s\n", choice.i2c_address,
                       device.c_str(), std::strerror(error));
        }
        // A bound driver stays bound until the user acts, so it gets the refusal status; other
        // errors may pass and get the ordinary failure.
        run_end_request(error == EBUSY ? user_refusal_status() : EXIT_FAILURE);
        return false;
    }
    // A chip that acknowledges its address answers this read; no acknowledge
    // is ENXIO (or EREMOTEIO from some bus drivers).
    std::uint8_t chip_id = 0;
    // Only the acknowledge counts here: the value read is not compared, and a wrong chip is left
    // to the bring-up and advise_on_identifier.
    if (const int error = linux_i2c_read(i2c_bus, reg_chip_id, &chip_id, 1); error != 0) {
        if (error == ENXIO || error == EREMOTEIO) {
            // With 0x76 chosen the line suggests 0x77 and SDO on 3.3 V; with any other address it
            // suggests 0x76 and SDO on ground.
            const bool low = choice.i2c_address == i2c_addr_low;
            char other[8];
            std::snprintf(other, sizeof other, "0x%02x",
                          static_cast<unsigned>(low ? i2c_addr_high : i2c_addr_low));
            error_line("no chip answers at I2C address 0x%02x on %s: check the wiring, or try "
                       "%s if the sensor's SDO is on %s\n",
                       choice.i2c_address, device.c_str(),
                       setting_with(user_setting::address, other).c_str(),
                       low ? "3.3 V" : "ground");
            run_end_request(user_refusal_status());
            return false;
        }
        return fail("cannot read from %s: %s", device.c_str(), std::strerror(error));
    }
    console_line("i2c chip at 0x%02x OK!\r\n", choice.i2c_address);
    dev->bus_type = bus_i2c;
    dev->bus_ctx = &i2c_bus;
    dev->read_fn = bme68x_linux_i2c_read;
    dev->write_fn = bme68x_linux_i2c_write;
    return true;
}

// The identifier the driver read says what is on the other end of the wires.
void advise_on_identifier(const bme68x_device &dev, std::int8_t rslt)
{
    // Other results say nothing about which chip is connected, so no advice is given for them.
    if (rslt != rslt_dev_not_found) {
        return;
    }
    const bool spi = chosen_bus.kind == bus_kind::spi;
    const unsigned id = dev.chip_id;
    // Stays empty on SPI, where its %s in the final line then adds nothing.
    char address[32] = "";
    if (!spi) {
        std::snprintf(address, sizeof address, " at address 0x%02x",
                      static_cast<unsigned>(chosen_bus.i2c_address));
    }
    // Both texts are named locals because `advice` only borrows their characters and must stay
    // valid until error_line has run.
    const std::string address_advice = ": another device answers at this address; check " +
                                       setting_named(user_setting::address) +
                                       " (0x76 or 0x77, as the sensor's SDO sets it).";
    const std::string spi_advice = ": another device answers on this chip-select; check the "
                                   "wiring and " +
                                   setting_named(user_setting::spi_device) + ".";
    const char *advice = address_advice.c_str();
    // All zeros or all ones is what a data line that nothing drives typically reads, so this is
    // tested before any talk of another device.
    if (id == 0x00 || id == 0xFF) {
        advice = ": no chip answers; check the wiring, the sensor's power, SDO and chip-select.";
    } else if (std::find(family_chip_ids.begin(), family_chip_ids.end(), id) !=
               family_chip_ids.end()) {
        // For example 0x58 is in the family list and ends here; an unlisted 0x42 gets the
        // chip-select advice on SPI and keeps the address advice on I2C.
        advice = ": a sensor of the same family that this program does not drive.";
    } else if (spi) {
        advice = spi_advice.c_str();
    }
    error_line("Read the identifier 0x%02x, not the sensor's 0x%02x, from %s%s%s\n", id,
               static_cast<unsigned>(sensor_chip_id), printable_text(chosen_bus.device).c_str(),
               address, advice);
}

}  // namespace

bool bme68x_linux_board_init(bme68x_device *dev, const linux_bus_choice &choice)
{
    // Must come before the open, since the bus steps below already talk to the device.
    if (!device_lock_take(choice.device, choice.kind == bus_kind::i2c, choice.i2c_address)) {
        return false;
    }
    const bool bus_open =
        choice.kind == bus_kind::spi ? start_spi(dev, choice) : start_i2c(dev, choice);
    if (!bus_open) {
        return false;
    }
    // Must be set before the bring-up, which may call advise_on_identifier; otherwise the advice
    // would name the default bus.
    chosen_bus = choice;
    dev->delay_us_fn = bme68x_delay_us;
    return bme68x_first_bring_up(dev, advise_on_identifier);
}

void bme68x_linux_pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    board_wait_ms(period_ms, wait_mask);
}
