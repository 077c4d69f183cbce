// Bring-up on the fake bus: the transfers it makes, the identifier line, the
// unpacking of every calibration coefficient and what each failure leaves.
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace bme68x_internal;

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every calibration field, comparable in one expression.
auto fields(const bme68x_calib_data &c)
{
    // The tuple compares its members with ==, so fine_temp goes in as its bit pattern to make that
    // comparison exact.
    return std::tuple(c.cal_h1, c.cal_h2, c.cal_h3, c.cal_h4, c.cal_h5, c.cal_h6, c.cal_h7,
                      c.cal_g1, c.cal_g2, c.cal_g3, c.cal_t1, c.cal_t2, c.cal_t3, c.cal_p1,
                      c.cal_p2, c.cal_p3, c.cal_p4, c.cal_p5, c.cal_p6, c.cal_p7, c.cal_p8,
                      c.cal_p9, c.cal_p10, std::bit_cast<std::uint32_t>(c.fine_temp), c.heat_range,
                      c.heat_value, c.range_switch_error);
}

// A calibration record no chip image below produces.
bme68x_calib_data sentinel_calib()
{
    // These values cannot come from BringUpChip: its image gives 0xC21 for cal_h1, 0xB6 for
    // cal_p10 and -5 for range_switch_error, and a two-bit heat_range never reaches 7. Successful
    // unpacking is therefore visible as a difference.
    bme68x_calib_data c{};
    c.cal_h1 = 4321;
    c.cal_t1 = 1234;
    c.cal_p10 = 99;
    c.fine_temp = 21.5f;
    c.heat_range = 7;
    c.range_switch_error = 5;
    return c;
}

// A fake chip that answers bring-up: identifier 0x61 and a calibration image
// with a distinct byte in every register.
struct BringUpChip {
    // Declared ahead of the record, which is made from it. The record's hook context is the
    // address of this bus, so the two must stay together in place.
    FakeBus bus;
    bme68x_device dev;

    explicit BringUpChip(bme68x_bus bus_type = bus_spi) : bus(bus_type), dev(bus.device())
    {
        bus.regs[0xD0] = 0x61;
        // The three images match the three bursts: 0x8A to 0xA0 hold 0xA0 to 0xB6, 0xE1 to 0xEE
        // hold 0xC0 to 0xCD, and 0x00 to 0x04 hold the last block. A coefficient's value therefore
        // tells which registers it was taken from.
        for (std::uint8_t i = 0; i < 23; ++i) {
            bus.regs[0x8A + i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        for (std::uint8_t i = 0; i < 14; ++i) {
            bus.regs[0xE1 + i] = static_cast<std::uint8_t>(0xC0 + i);
        }
        const std::uint8_t block_c[] = {0x85, 0x11, 0x2F, 0x33, 0xB4};
        for (std::uint8_t i = 0; i < 5; ++i) {
            bus.regs[i] = block_c[i];
        }
    }

    // Fail every read hook call made with this address byte.
    void fail_reads_at(std::uint8_t addr)
    {
        bus.result_of = [addr](const HookCall &c) {
            return std::int8_t(c.kind == HookCall::read && c.addr == addr ? -1 : 0);
        };
    }

    // Wraps the capture tightly around bring-up and replaces the text in out. gtest allows one
    // stdout capture at a time, so a test must not hold its own capture while calling this.
    std::int8_t init_capturing(std::string &out)
    {
        CaptureStdout();
        const std::int8_t rslt = bme68x_init(&dev);
        out = GetCapturedStdout();
        return rslt;
    }
};

}  // namespace

TEST(BringUp, ResetsThenReadsIdentifierVariantAndThreeCalibrationBursts)
{
    // Over SPI, registers from 0x80 up need page 0x00 and those below need 0x10. The page is
    // switched once before the reset write to 0xE0 and once before the block at 0x00. After the 10
    // ms pause 0x73 is read again, so the record follows the page the chip has after its reset.
    const std::vector<HookCall> spi = {
        spi_read(0x73, 1),  spi_read(0x73, 1),  spi_write(0x73, {0x00}), spi_write(0xE0, {0xB6}),
        delay_call(10000),  spi_read(0x73, 1),  spi_read(0xD0, 1),       spi_read(0xF0, 1),
        spi_read(0x8A, 23), spi_read(0xE1, 14), spi_read(0x73, 1),       spi_write(0x73, {0x10}),
        spi_read(0x00, 5),
    };
    // I2C reaches the registers without paging, so the same sequence appears with no access to
    // 0x73.
    const std::vector<HookCall> i2c = {
        i2c_write(0xE0, {0xB6}), delay_call(10000),  i2c_read(0xD0, 1), i2c_read(0xF0, 1),
        i2c_read(0x8A, 23),      i2c_read(0xE1, 14), i2c_read(0x00, 5),
    };
    for (const auto &[bus_type, expected] : {std::pair{bus_spi, spi}, std::pair{bus_i2c, i2c}}) {
        SCOPED_TRACE(bus_type == bus_spi ? "spi" : "i2c");
        BringUpChip chip(bus_type);
        chip.bus.regs[0xF0] = 0x01;
        std::string out;
        EXPECT_EQ(chip.init_capturing(out), rslt_ok);
        EXPECT_EQ(out, "ID:0x61\r\n");
        EXPECT_EQ(chip.bus.log, expected);
        EXPECT_EQ(chip.dev.chip_id, 0x61);
        EXPECT_EQ(chip.dev.variant_id, 1u);
    }
}

TEST(BringUp, UnpacksEveryCoefficientFromItsRegisters)
{
    BringUpChip chip;
    // Set before bring-up, so the last check can show that unpacking does not clear it.
    chip.dev.calib.fine_temp = 21.5f;
    std::string out;
    ASSERT_EQ(chip.init_capturing(out), rslt_ok);
    const bme68x_calib_data &c = chip.dev.calib;

    // The two twelve-bit humidity values share 0xE2, each with its high eight bits in a register
    // of its own: 0xC2 << 4 | 0x1 gives 0xC21, and 0xC0 << 4 | 0xC gives 0xC0C.
    EXPECT_EQ(c.cal_h1, 0xC21);  // 0xE3 = C2, low nibble of 0xE2 = C1
    EXPECT_EQ(c.cal_h2, 0xC0C);  // 0xE1 = C0, high nibble of 0xE2 = C1
    EXPECT_EQ(c.cal_h3, std::int8_t(0xC3));
    EXPECT_EQ(c.cal_h4, std::int8_t(0xC4));
    EXPECT_EQ(c.cal_h5, std::int8_t(0xC5));
    EXPECT_EQ(c.cal_h6, 0xC6);
    EXPECT_EQ(c.cal_h7, std::int8_t(0xC7));
    // In register order cal_g2 comes first, low byte at 0xEB and high byte at 0xEC, followed by
    // cal_g1 at 0xED and cal_g3 at 0xEE.
    EXPECT_EQ(c.cal_g1, std::int8_t(0xCC));
    EXPECT_EQ(c.cal_g2, std::int16_t(0xCBCA));
    EXPECT_EQ(c.cal_g3, std::int8_t(0xCD));
    // Sits at 0xE9 and 0xEA in the second burst, apart from cal_t2 and cal_t3, which open the
    // first. Two-byte values have their low byte at the lower address.
    EXPECT_EQ(c.cal_t1, 0xC9C8);
    EXPECT_EQ(c.cal_t2, std::int16_t(0xA1A0));
    EXPECT_EQ(c.cal_t3, std::int8_t(0xA2));
    EXPECT_EQ(c.cal_p1, 0xA5A4);
    EXPECT_EQ(c.cal_p2, std::int16_t(0xA7A6));
    EXPECT_EQ(c.cal_p3, std::int8_t(0xA8));
    EXPECT_EQ(c.cal_p4, std::int16_t(0xABAA));
    EXPECT_EQ(c.cal_p5, std::int16_t(0xADAC));
    // The chip stores these two in reverse: cal_p7 is at 0x98 and cal_p6 at 0x99.
    EXPECT_EQ(c.cal_p6, std::int8_t(0xAF));
    EXPECT_EQ(c.cal_p7, std::int8_t(0xAE));
    EXPECT_EQ(c.cal_p8, std::int16_t(0xB3B2));
    EXPECT_EQ(c.cal_p9, std::int16_t(0xB5B4));
    EXPECT_EQ(c.cal_p10, 0xB6);
    EXPECT_EQ(c.heat_range, 2);           // bits 5..4 of 0x2F
    EXPECT_EQ(c.heat_value, -123);        // 0x85
    // Only the high nibble counts, read as a signed four-bit number: 0xB is 11, and 11 - 16 = -5.
    EXPECT_EQ(c.range_switch_error, -5);  // high nibble of 0xB4
    EXPECT_EQ(c.fine_temp, 21.5f);        // left to compensation
}

TEST(BringUp, SignedNibbleAndTwelveBitFields)
{
    using Get = int (*)(const bme68x_calib_data &);
    // Each row writes a few registers and reads one field back as int, so that a wrong sign shows:
    // the bytes 0x00, 0x80 must give -32768 for cal_t2 but 32768 for cal_t1.
    struct Case {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> regs;
        const char *field;
        Get get;
        int expected;
    };
    const Get rse = [](const bme68x_calib_data &c) { return int(c.range_switch_error); };
    const Get range = [](const bme68x_calib_data &c) { return int(c.heat_range); };
    // The rows cover both ends of the signed nibble, -8 to 7, and set the neighbouring bits to
    // show that they are masked: 0x0F gives range_switch_error 0, and 0xCF gives heat_range 0
    // because bits 5 and 4 are clear.
    const Case cases[] = {
        {{{0x04, 0xF0}}, "range_switch_error", rse, -1},
        {{{0x04, 0x80}}, "range_switch_error", rse, -8},
        {{{0x04, 0x7F}}, "range_switch_error", rse, 7},
        {{{0x04, 0x0F}}, "range_switch_error", rse, 0},
        {{{0x02, 0xFF}}, "heat_range", range, 3},
        {{{0x02, 0xCF}}, "heat_range", range, 0},
        {{{0x02, 0x10}}, "heat_range", range, 1},
        {{{0xE1, 0xAB}, {0xE2, 0xCD}, {0xE3, 0xEF}},
         "cal_h1",
         [](const bme68x_calib_data &c) { return int(c.cal_h1); },
         0xEFD},
        {{{0xE1, 0xAB}, {0xE2, 0xCD}, {0xE3, 0xEF}},
         "cal_h2",
         [](const bme68x_calib_data &c) { return int(c.cal_h2); },
         0xABC},
        {{{0x8A, 0x00}, {0x8B, 0x80}},
         "cal_t2",
         [](const bme68x_calib_data &c) { return int(c.cal_t2); },
         -32768},
        {{{0xE9, 0x00}, {0xEA, 0x80}},
         "cal_t1",
         [](const bme68x_calib_data &c) { return int(c.cal_t1); },
         32768},
        {{{0xA0, 0xFF}}, "cal_p10", [](const bme68x_calib_data &c) { return int(c.cal_p10); }, 255},
        {{{0xE7, 0xFF}}, "cal_h6", [](const bme68x_calib_data &c) { return int(c.cal_h6); }, 255},
        {{{0xE8, 0xFF}}, "cal_h7", [](const bme68x_calib_data &c) { return int(c.cal_h7); }, -1},
        {{{0x99, 0xFF}}, "cal_p6", [](const bme68x_calib_data &c) { return int(c.cal_p6); }, -1},
        {{{0x00, 0xFF}},
         "heat_value",
         [](const bme68x_calib_data &c) { return int(c.heat_value); },
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // A new bus for each row keeps the bytes of one row out of the next. The identifier is
        // needed, or bring-up would stop before calibration.
        FakeBus bus;
        bus.regs[0xD0] = 0x61;
        for (auto [reg, byte] : c.regs) {
            bus.regs[reg] = byte;
        }
        bme68x_device dev = bus.device();
        // The captured identifier line is thrown away; capturing merely keeps it out of the test
        // output.
        CaptureStdout();
        ASSERT_EQ(bme68x_init(&dev), rslt_ok);
        GetCapturedStdout();
        EXPECT_EQ(c.get(dev.calib), c.expected);
    }
}

TEST(BringUp, VariantIsStoredZeroExtended)
{
    for (auto [reg, expected] :
         {std::pair{0x00, 0u}, std::pair{0x01, 1u}, std::pair{0x02, 2u}, std::pair{0xFF, 255u}}) {
        SCOPED_TRACE("0xF0 = " + std::to_string(reg));
        FakeBus bus;
        bus.regs[0xF0] = static_cast<std::uint8_t>(reg);
        bme68x_device dev = bus.device();
        // read_variant_id is called without the bring-up steps that learn the page, so the record
        // and register 0x73 are made to agree on 0x00, the page 0xF0 lies in.
        dev.mem_page = 0x00;
        bus.regs[0x73] = 0x00;
        dev.variant_id = 77;
        EXPECT_EQ(read_variant_id(&dev), rslt_ok);
        EXPECT_EQ(dev.variant_id, expected);
    }
}

TEST(BringUp, FailuresAndWhatTheyLeave)
{
    // Kept outside the chip as the reference for the comparison after each run.
    const auto untouched = sentinel_calib();
    struct Case {
        const char *name;
        std::function<void(BringUpChip &)> arrange;
        std::int8_t rslt;
        std::string out;
        std::uint32_t variant_id;
        bool calib_loaded;
        HookCall last_transfer;
    };
    // The rows follow bring-up in order, and the stored variant shows how far it came: 77 until
    // the read of 0xF0 succeeds, then 1 even if calibration fails later. A failed third block
    // leaves the old calibration whole, so nothing is unpacked before the three blocks are in.
    const Case cases[] = {
        {"identifier 0x60 is not the chip", [](BringUpChip &c) { c.bus.regs[0xD0] = 0x60; },
         rslt_dev_not_found, "ID:0x60\r\n", 77, false, spi_read(0xD0, 1)},
        {"identifier 0x05 prints two digits", [](BringUpChip &c) { c.bus.regs[0xD0] = 0x05; },
         rslt_dev_not_found, "ID:0x05\r\n", 77, false, spi_read(0xD0, 1)},
        {"identifier read fails: the line shows what chip_id holds",
         [](BringUpChip &c) {
             c.dev.chip_id = 0x5C;
             c.fail_reads_at(spi_read_byte(0xD0));
         },
         rslt_comm_fail, "ID:0x5c\r\n", 77, false, spi_read(0xD0, 1)},
        {"variant read fails", [](BringUpChip &c) { c.fail_reads_at(spi_read_byte(0xF0)); },
         rslt_comm_fail, "ID:0x61\r\n", 77, false, spi_read(0xF0, 1)},
        {"first calibration block fails",
         [](BringUpChip &c) { c.fail_reads_at(spi_read_byte(0x8A)); }, rslt_comm_fail,
         "ID:0x61\r\n", 1, false, spi_read(0x8A, 23)},
        {"third calibration block fails",
         [](BringUpChip &c) { c.fail_reads_at(spi_read_byte(0x00)); }, rslt_comm_fail,
         "ID:0x61\r\n", 1, false, spi_read(0x00, 5)},
        {"failed soft reset does not stop bring-up",
         [](BringUpChip &c) {
             // The soft reset's result does not decide the outcome: its write fails here, yet the
             // later reads succeed and bring-up returns rslt_ok.
             c.bus.result_of = [](const HookCall &call) {
                 return std::int8_t(
                     call.kind == HookCall::write && call.addr == spi_write_byte(0xE0) ? -1 : 0);
             };
         },
         rslt_ok, "ID:0x61\r\n", 1, true, spi_read(0x00, 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BringUpChip chip;
        chip.bus.regs[0xF0] = 0x01;
        chip.dev.variant_id = 77;
        chip.dev.calib = untouched;
        // Runs after the defaults are set, so a row can override them, as the one that presets
        // chip_id does.
        c.arrange(chip);
        std::string out;
        EXPECT_EQ(chip.init_capturing(out), c.rslt);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(chip.dev.variant_id, c.variant_id);
        // Compares two truth values: the calibration must equal the sentinel exactly when the row
        // says it was not loaded.
        EXPECT_EQ(fields(chip.dev.calib) == fields(untouched), !c.calib_loaded);
        EXPECT_EQ(chip.dev.calib.fine_temp, 21.5f);
        EXPECT_EQ(chip.bus.transfers().back(), c.last_transfer);
    }
}

TEST(BringUp, MissingHookOrRecord)
{
    BringUpChip chip;
    chip.dev.delay_us_fn = nullptr;
    chip.dev.chip_id = 0x42;
    std::string out;
    EXPECT_EQ(chip.init_capturing(out), rslt_null_ptr);
    EXPECT_EQ(out, "ID:0x42\r\n");  // the identifier read failed, the line still comes
    // The missing hook is noticed before the first transfer, so the chip is not touched.
    EXPECT_TRUE(chip.bus.log.empty());

    // Without a record there is no chip_id to show, so no line is printed either.
    CaptureStdout();
    EXPECT_EQ(bme68x_init(nullptr), rslt_null_ptr);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// With a message hook the identifier line goes to it alone, as it is read,
// with the hook's context, and without its line end.
TEST(BringUp, MessageHookTakesTheIdentifierLineInsteadOfStdout)
{
    struct Received {
        std::vector<std::string> lines;
        std::vector<void *> contexts;
    };
    for (const std::uint8_t chip_id : {std::uint8_t{0x61}, std::uint8_t{0x5C}}) {
        SCOPED_TRACE("chip identifier " + std::to_string(chip_id));
        BringUpChip chip;
        chip.bus.regs[0xD0] = chip_id;
        // The hook is a plain function pointer, so the lambda cannot capture. A static object is
        // reachable without a capture but outlives each pass, which is why it is emptied on the
        // next line.
        static Received received;
        received = {};
        chip.dev.message_fn = [](const char *line, void *ctx) {
            received.lines.emplace_back(line);
            received.contexts.push_back(ctx);
        };
        std::string out;
        EXPECT_EQ(chip.init_capturing(out), chip_id == 0x61 ? rslt_ok : rslt_dev_not_found);
        EXPECT_EQ(out, "");
        const std::string expected = chip_id == 0x61 ? "ID:0x61" : "ID:0x5c";
        EXPECT_EQ(received.lines, std::vector<std::string>{expected});
        // The message hook receives the same context pointer as the bus hooks.
        EXPECT_EQ(received.contexts, std::vector<void *>{&chip.bus});
    }
}

TEST(BringUp, SecondRunReadsEverythingAgainAndKeepsFineTemp)
{
    BringUpChip chip;
    std::string out;
    ASSERT_EQ(chip.init_capturing(out), rslt_ok);
    // Stands for a value left by an earlier compensation; a second bring-up must not reset it.
    chip.dev.calib.fine_temp = 118234.5f;
    // Low byte first, so these two registers read as 0x1234 in cal_t2. The changed value proves
    // that calibration is fetched anew rather than kept from the first run.
    chip.bus.regs[0x8A] = 0x34;
    chip.bus.regs[0x8B] = 0x12;
    chip.bus.log.clear();
    ASSERT_EQ(chip.init_capturing(out), rslt_ok);
    EXPECT_EQ(out, "ID:0x61\r\n");
    EXPECT_EQ(chip.dev.calib.cal_t2, 0x1234);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(chip.dev.calib.fine_temp),
              std::bit_cast<std::uint32_t>(118234.5f));
    // Twelve transfers are the thirteen entries of the SPI log above without the delay, so the
    // second run takes no short cut.
    EXPECT_EQ(chip.bus.transfers().size(), 12u);
}
