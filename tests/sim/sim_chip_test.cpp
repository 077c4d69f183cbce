// The virtual chip's register interface as seen on the SPI wire: address
// bytes, pages, burst writes, soft reset, identity and the calibration set.
#include "chip_bus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// On SPI bit 7 of the address byte marks a read, which leaves seven bits for the register. 0xD0 on
// the wire is therefore a read of index 0x50, and the page decides whether that means 0x50 or
// 0xD0.
constexpr std::uint8_t read_flag = 0x80;
constexpr std::uint8_t page_low = 0x10;  // 0x73 bit 4 set: registers 0x00..0x7F
constexpr std::uint8_t page_high = 0x00;

class ChipWire : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one starts with a fresh chip on the
    // upper page. Tests that send indexes without calling select_page first depend on that.
    ChipBus bus;

    // The address byte 0x73 has bit 7 clear, so this is a write. It works from either page because
    // the page register answers in both halves.
    void select_page(std::uint8_t page) { bus.transact({0x73, page}); }

    // Reads n registers from the SPI index `index` in the page in force.
    Bytes read(std::uint8_t index, std::size_t n)
    {
        // One byte longer than asked, as the first byte clocked carries the address and brings
        // back no register data. read(0x2A, 1) sends 0xAA 0x00 and returns only the second byte of
        // the answer.
        Bytes bytes(n + 1, 0);
        bytes[0] = static_cast<std::uint8_t>(index | read_flag);
        bytes = bus.transact(bytes);
        return Bytes(bytes.begin() + 1, bytes.end());
    }
};

TEST_F(ChipWire, PageBitChoosesTheHalfAndMemPageAnswersInBoth)
{
    // poke and peek take whole 8-bit addresses and ignore the page. These two registers differ
    // only in bit 7, so both sit behind SPI index 0x2A, and the value read back tells which half
    // was reached.
    bus.chip.poke(0x2A, 0x11);
    bus.chip.poke(0xAA, 0x22);
    EXPECT_EQ(bus.chip.peek(0x73), page_high) << "a chip starts on the upper page";
    EXPECT_EQ(read(0x2A, 1), Bytes{0x22});
    select_page(page_low);
    EXPECT_EQ(read(0x2A, 1), Bytes{0x11});

    struct Case {
        std::uint8_t page;
        std::uint8_t written;
    };
    // Each written value keeps bit 4 as the page in force has it: 0x15 still has it set, 0x0A
    // still has it clear. The read that follows thus goes through the same page as the write.
    // Index 0x73 on the upper page would be 0xF3 if the page register did not answer there.
    for (const Case c : {Case{page_low, 0x10 | 0x05}, Case{page_high, 0x0A}}) {
        select_page(c.page);
        bus.transact({0x73, c.written});
        EXPECT_EQ(read(0x73, 1), Bytes{c.written}) << "0x73 from page " << int(c.page);
        EXPECT_EQ(bus.chip.peek(0xF3), 0x00) << "0xF3 itself is never reached";
    }
}

TEST_F(ChipWire, ReadsAutoIncrementWithinThePage)
{
    select_page(page_low);
    for (std::uint8_t i = 0; i < 4; ++i) {
        bus.chip.poke(0x5A + i, 0x30 + i);
    }
    EXPECT_EQ(read(0x5A, 4), (Bytes{0x30, 0x31, 0x32, 0x33}));
}

TEST_F(ChipWire, BurstWriteIsTheSameHoweverTheBytesAreSplit)
{
    const Bytes burst = {0x5A, 0x01, 0x64, 0x02, 0x71, 0x03, 0x75, 0x04};
    // All eight bytes at once, one by one, and in threes. Threes give 5A 01 64, 02 71 03, 75 04,
    // so the address 0x64 and its data byte arrive in different exchanges and the chip has to
    // remember where it is within a pair.
    for (const std::size_t piece : {burst.size(), std::size_t{1}, std::size_t{3}}) {
        ChipBus fresh;
        fresh.transact({0x73, page_low});
        Bytes bytes = burst;
        // begin and end enclose all the pieces, as one chip-select low phase would. Ending between
        // pieces would make the next byte an address even where the burst has data.
        fresh.chip.begin();
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            fresh.chip.exchange(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        fresh.chip.end();
        EXPECT_EQ(fresh.chip.peek(0x5A), 0x01) << "pieces of " << piece;
        EXPECT_EQ(fresh.chip.peek(0x64), 0x02) << "pieces of " << piece;
        EXPECT_EQ(fresh.chip.peek(0x71), 0x03) << "pieces of " << piece;
        EXPECT_EQ(fresh.chip.peek(0x75), 0x04) << "pieces of " << piece;
    }
}

TEST_F(ChipWire, EachTransactionStartsWithAnAddressByte)
{
    select_page(page_low);
    bus.transact({0x5A, 0x42});
    bus.transact({0x5B, 0x43});
    EXPECT_EQ(bus.chip.peek(0x5A), 0x42);
    EXPECT_EQ(bus.chip.peek(0x5B), 0x43);
    Bytes outside = {0x5C, 0x44};
    // Called without begin, which is how the chip sees a high chip-select. Inside a transaction
    // the same two bytes would put 0x44 into 0x5C.
    bus.chip.exchange(outside.data(), outside.size());
    EXPECT_EQ(bus.chip.peek(0x5C), 0x00) << "bytes with chip-select high are ignored";
}

TEST_F(ChipWire, ReadOnlyRegistersIgnoreWrites)
{
    const std::uint8_t calib_9d = bus.chip.peek(0x9D);
    // Relies on the upper page of a fresh chip: no page has been selected yet, so index 0x50 means
    // 0xD0 here and 0x50 only after the select_page below.
    bus.transact({0x50, 0x99, 0x1D, 0x99, 0x0A, 0x99});  // upper page: 0xD0, 0x9D, 0x8A
    select_page(page_low);
    bus.transact({0x50, 0x99, 0x1D, 0x99, 0x00, 0x99});  // lower page: 0x50, 0x1D, 0x00
    EXPECT_EQ(bus.chip.peek(0xD0), 0x61);
    EXPECT_EQ(bus.chip.peek(0x9D), calib_9d);
    EXPECT_NE(bus.chip.peek(0x8A), 0x99);
    EXPECT_EQ(bus.chip.peek(0x50), 0x00);
    EXPECT_EQ(bus.chip.peek(0x1D), 0x00);
    EXPECT_NE(bus.chip.peek(0x00), 0x99);
}

TEST_F(ChipWire, SoftResetRestoresRegistersButKeepsIdentityAndCalibration)
{
    const std::uint8_t calib_before = bus.chip.peek(0x8E);
    select_page(page_low);
    bus.transact({0x5A, 0x7B, 0x64, 0x59, 0x70, 0x08, 0x71, 0x12, 0x72, 0x05, 0x75, 0x1C});
    // 0x44 leaves the two lowest bits, the mode, at zero, so no measurement starts and the reset
    // meets a sleeping chip.
    bus.transact({0x74, 0x44});

    select_page(page_high);
    // The command register is 0xE0, index 0x60 of the upper page, hence the page change just
    // before. The near miss 0xB5 must leave 0x72 as written, which shows that the value triggers
    // the reset and not the mere access.
    bus.transact({0x60, 0xB5});  // not the reset command
    EXPECT_EQ(bus.chip.peek(0x72), 0x05);
    bus.transact({0x60, 0xB6});

    for (const std::uint8_t reg : {0x5A, 0x64, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0xE0}) {
        EXPECT_EQ(bus.chip.peek(reg), 0x00) << std::hex << int(reg);
    }
    EXPECT_EQ(bus.chip.peek(0xD0), 0x61);
    EXPECT_EQ(bus.chip.peek(0x8E), calib_before);
}

// On I2C the chip takes whole 8-bit register addresses: no pages, and 0x73
// is only one more register.
TEST(ChipI2c, PlainAddressesReachBothHalvesWithoutPages)
{
    ChipBus bus;
    bus.chip.poke(0x2A, 0x11);
    bus.chip.poke(0xAA, 0x22);
    const std::uint8_t page_before = bus.chip.peek(0x73);

    std::uint8_t addr = 0x2A;
    // A write of a single byte only sets the register address; the read that follows starts there.
    bus.chip.i2c_write(&addr, 1);
    std::uint8_t low = 0;
    bus.chip.i2c_read(&low, 1);
    addr = 0xAA;
    bus.chip.i2c_write(&addr, 1);
    std::uint8_t high = 0;
    bus.chip.i2c_read(&high, 1);
    EXPECT_EQ(low, 0x11);
    EXPECT_EQ(high, 0x22);
    EXPECT_EQ(bus.chip.peek(0x73), page_before) << "addressing never switches the page";

    addr = 0xD0;
    bus.chip.i2c_write(&addr, 1);
    std::uint8_t id = 0;
    bus.chip.i2c_read(&id, 1);
    EXPECT_EQ(id, 0x61) << "0xD0 whatever page 0x73 names";
}

TEST(ChipI2c, ReadsRunOnAcrossTheHalvesAndWritesTakeAddressDataPairs)
{
    ChipBus bus;
    bus.chip.poke(0x7F, 0x31);
    bus.chip.poke(0x80, 0x32);
    std::uint8_t addr = 0x7F;
    bus.chip.i2c_write(&addr, 1);
    std::uint8_t pair[2] = {};
    bus.chip.i2c_read(pair, 2);
    EXPECT_EQ(pair[0], 0x31);
    EXPECT_EQ(pair[1], 0x32) << "0x7F is followed by 0x80, not 0x00";

    const std::uint8_t burst[] = {0x5A, 0x01, 0x64, 0x02, 0x71, 0x03};
    bus.chip.i2c_write(burst, sizeof burst);
    EXPECT_EQ(bus.chip.peek(0x5A), 0x01);
    EXPECT_EQ(bus.chip.peek(0x64), 0x02);
    EXPECT_EQ(bus.chip.peek(0x71), 0x03);
    // Were the address to advance after each data byte, as it does in reads, the 0x64 of the burst
    // would have landed here.
    EXPECT_EQ(bus.chip.peek(0x5B), 0x00) << "the second byte of a pair is an address";

    const std::uint8_t reset[] = {0xE0, 0xB6};
    bus.chip.i2c_write(reset, sizeof reset);
    EXPECT_EQ(bus.chip.peek(0x5A), 0x00) << "the reset command reaches 0xE0 directly";
}

TEST(ChipIdentity, ComesFromTheOptions)
{
    struct Case {
        std::uint8_t chip_id;
        std::uint8_t variant;
    };
    for (const Case c : {Case{0x61, 0}, Case{0x61, 1}, Case{0x60, 0}}) {
        sim::ChipOptions options;
        options.chip_id = c.chip_id;
        options.variant = c.variant;
        ChipBus bus(options);
        // A new chip is on the upper page, so the address byte 0xD0 reads 0xD0 and then 0xD1. The
        // leading 0xFF is what comes back while the address goes out.
        EXPECT_EQ(bus.transact({0xD0, 0, 0}), (Bytes{0xFF, c.chip_id, 0x00}));
        EXPECT_EQ(bus.transact({0xF0, 0}), (Bytes{0xFF, c.variant}));
    }
}

// The three blocks decoded by their documented layout.
sim::ChipCalibration decode_calibration(sim::VirtualChip &chip)
{
    auto u8 = [&](std::uint8_t reg) { return chip.peek(reg); };
    auto s8 = [&](std::uint8_t reg) { return static_cast<std::int8_t>(chip.peek(reg)); };
    // Low byte first: for cal_t1 = 0x8000 the register 0xE9 holds 0x00 and 0xEA holds 0x80. The
    // shift binds tighter than the or.
    auto u16 = [&](std::uint8_t low) {
        return static_cast<std::uint16_t>(chip.peek(low) | chip.peek(low + 1) << 8);
    };
    auto s16 = [&](std::uint8_t low) { return static_cast<std::int16_t>(u16(low)); };
    sim::ChipCalibration cal{};
    cal.cal_t1 = u16(0xE9);
    cal.cal_t2 = s16(0x8A);
    cal.cal_t3 = s8(0x8C);
    cal.cal_p1 = u16(0x8E);
    cal.cal_p2 = s16(0x90);
    cal.cal_p3 = s8(0x92);
    cal.cal_p4 = s16(0x94);
    cal.cal_p5 = s16(0x96);
    // The two single bytes lie in reverse order: cal_p7 comes before cal_p6.
    cal.cal_p6 = s8(0x99);
    cal.cal_p7 = s8(0x98);
    cal.cal_p8 = s16(0x9C);
    cal.cal_p9 = s16(0x9E);
    cal.cal_p10 = u8(0xA0);
    // Two 12-bit values share 0xE2, cal_h1 with its low nibble and cal_h2 with its high one. For
    // 0xEFD and 0xABC the registers 0xE1 to 0xE3 hold 0xAB, 0xCD, 0xEF.
    cal.cal_h1 = static_cast<std::uint16_t>(u8(0xE3) * 16 + (u8(0xE2) & 0x0F));
    cal.cal_h2 = static_cast<std::uint16_t>(u8(0xE1) * 16 + (u8(0xE2) >> 4));
    cal.cal_h3 = s8(0xE4);
    cal.cal_h4 = s8(0xE5);
    cal.cal_h5 = s8(0xE6);
    cal.cal_h6 = u8(0xE7);
    cal.cal_h7 = s8(0xE8);
    cal.cal_g1 = s8(0xED);
    cal.cal_g2 = s16(0xEB);
    cal.cal_g3 = s8(0xEE);
    cal.heat_range = static_cast<std::uint8_t>((u8(0x02) & 0x30) >> 4);
    cal.heat_value = s8(0x00);
    // The signed cast has to come before the shift so that the sign is carried down: 0x80 is -128
    // and gives -8, where an unsigned byte would give 8.
    cal.range_switch_error = static_cast<std::int8_t>(s8(0x04) >> 4);
    return cal;
}

TEST(ChipCalibration, BlocksDecodeToTheSetByTheirLayout)
{
    // The factory set, and one at the edges of every width and sign.
    const sim::ChipCalibration edges = {
        .cal_t1 = 0x8000,
        .cal_t2 = -32768,
        .cal_t3 = -128,
        .cal_p1 = 0xFFFF,
        .cal_p2 = 32767,
        .cal_p3 = -1,
        .cal_p4 = -2,
        .cal_p5 = 0x1234,
        .cal_p6 = -7,
        .cal_p7 = 9,
        .cal_p8 = -32767,
        .cal_p9 = 0x7F00,
        .cal_p10 = 0xFF,
        .cal_h1 = 0xEFD,
        .cal_h2 = 0xABC,
        .cal_h3 = 127,
        .cal_h4 = -128,
        .cal_h5 = -1,
        .cal_h6 = 0xFF,
        .cal_h7 = -1,
        .cal_g1 = -128,
        .cal_g2 = -1,
        .cal_g3 = 127,
        .heat_range = 3,
        .heat_value = -1,
        .range_switch_error = -8,
    };
    for (const auto &cal : {sim::factory_calibration, edges}) {
        sim::ChipOptions options;
        options.calibration = cal;
        ChipBus bus(options);
        EXPECT_TRUE(decode_calibration(bus.chip) == cal);
    }
}

// Its temperature, pressure and humidity coefficients are the chip's worked
// example, whose results the compensation tests hold bit for bit; the
// heater values are the ones the plate temperatures rely on.
TEST(ChipCalibration, FactorySetIsTheDocumentedOne)
{
    ChipBus bus;
    const sim::ChipCalibration cal = decode_calibration(bus.chip);
    EXPECT_TRUE(cal == sim::factory_calibration);
    // Widened to int so that a mismatch prints numbers; the comparison above only reports that the
    // sets differ.
    const std::vector<int> heater = {cal.cal_g1,     cal.cal_g2,     cal.cal_g3,
                                     cal.heat_range, cal.heat_value, cal.range_switch_error};
    EXPECT_EQ(heater, (std::vector<int>{-10, -10300, 19, 1, 35, -2}));
}

}  // namespace
