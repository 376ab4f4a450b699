// The memory map as the core sees it after the bootstrap loader: internal
// RAM, the registers, XRAM behind XPEN and XPERCON, the flash behind
// ROMS1, the boot ROM in segment 0, and unmapped accesses that must show.
#include <gtest/gtest.h>

#include <iterator>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

class ChipMemoryTest : public testing::RunningChipTest {
 protected:
  void SetUp() override {
    // Recognisable words at the start of blocks 0, 3 and 6.
    flash_.Store(0x000000, {0x11, 0xB0});
    flash_.Store(0x018000, {0x33, 0xB3});
    flash_.Store(0x040000, {0x66, 0xB6});
    Boot();
  }
};

TEST_F(ChipMemoryTest, InternalRamIsWordAndByteAddressable) {
  chip_->WriteWord(0xF600, 0x1234);
  chip_->WriteByte(0xFDFF, 0xAB);
  chip_->WriteByte(0xFDFE, 0xCD);
  EXPECT_EQ(chip_->ReadWord(0xF600), 0x1234);
  EXPECT_EQ(chip_->ReadByte(0xF601), 0x12);
  EXPECT_EQ(chip_->ReadWord(0xFDFE), 0xABCD);
  EXPECT_TRUE(chip_->Diagnostics().empty());
}

TEST_F(ChipMemoryTest, XramNeedsXpenAndItsXperconBit) {
  // Before XPEN neither XRAM answers.
  chip_->WriteWord(0xE000, 0x1111);
  EXPECT_EQ(chip_->ReadWord(0xE000), 0x0000);
  EXPECT_TRUE(Diagnosed("write of 00'E000h: nothing is mapped there"));
  EXPECT_EQ(chip_->ReadWord(0xF024), 0x0005);  // XPERCON: CAN1 and XRAM1

  // XPEN with the reset XPERCON: XRAM1 only.
  chip_->WriteWord(0xFF12, chip_->ReadWord(0xFF12) | 0x0004);
  chip_->WriteWord(0xE000, 0x2222);
  chip_->WriteWord(0xE7FE, 0x3333);
  EXPECT_EQ(chip_->ReadWord(0xE000), 0x2222);
  EXPECT_EQ(chip_->ReadWord(0xE7FE), 0x3333);
  chip_->WriteWord(0xC000, 0x4444);
  EXPECT_EQ(chip_->ReadWord(0xC000), 0x0000);
  EXPECT_EQ(chip_->ReadWord(0xE800), 0x0000);  // past XRAM1
  // XPERCON no longer changes once XPEN is set.
  chip_->WriteWord(0xF024, 0x000D);
  EXPECT_EQ(chip_->ReadWord(0xF024), 0x0005);
  EXPECT_TRUE(Diagnosed("XPERCON write of 000Dh after XPEN"));
}

TEST_F(ChipMemoryTest, XperconBeforeXpenSwitchesXram2On) {
  chip_->WriteWord(0xF024, 0x000D);
  chip_->WriteWord(0xFF12, chip_->ReadWord(0xFF12) | 0x0004);
  chip_->WriteWord(0xC000, 0x4444);
  chip_->WriteWord(0xDFFE, 0x5555);
  chip_->WriteWord(0xE000, 0x6666);
  EXPECT_EQ(chip_->ReadWord(0xC000), 0x4444);
  EXPECT_EQ(chip_->ReadWord(0xDFFE), 0x5555);
  EXPECT_EQ(chip_->ReadWord(0xE000), 0x6666);
  uint16_t word = 0;
  EXPECT_TRUE(chip_->FetchWord(0xE000, &word));  // code runs from XRAM
  EXPECT_EQ(word, 0x6666);
  EXPECT_TRUE(chip_->Diagnostics().empty());
}

TEST_F(ChipMemoryTest, IdentificationRegistersAreReadOnly) {
  EXPECT_EQ(chip_->ReadWord(0xF07E), 0x0401);           // IDMANUF
  EXPECT_EQ(chip_->ReadWord(0xF07C) & 0xFFF0, 0x10D0);  // IDCHIP, any revision
  EXPECT_EQ(chip_->ReadWord(0xF07A), 0x3040);           // IDMEM
  EXPECT_EQ(chip_->ReadWord(0xF078), 0x0040);           // IDPROG
  chip_->WriteWord(0xF07E, 0);
  EXPECT_EQ(chip_->ReadWord(0xF07E), 0x0401);
  EXPECT_TRUE(Diagnosed("read-only"));
}

TEST_F(ChipMemoryTest, OtherRegistersAreStorageAndHolesAreDiagnosed) {
  chip_->WriteWord(0xFE40, 0xBEEF);  // an SFR the chip gives no meaning
  chip_->WriteWord(0xF100, 0xCAFE);  // an ESFR likewise
  EXPECT_EQ(chip_->ReadWord(0xFE40), 0xBEEF);
  EXPECT_EQ(chip_->ReadWord(0xF100), 0xCAFE);
  // A byte write leaves the register's other byte alone.
  chip_->WriteByte(0xFE41, 0x12);
  EXPECT_EQ(chip_->ReadWord(0xFE40), 0x12EF);
  EXPECT_TRUE(chip_->Diagnostics().empty());

  const uint32_t holes[] = {0x00F200, 0x00F5FE, 0x008000, 0x00BFFE, 0x050000, 0x100000};
  for (uint32_t hole : holes) {
    chip_->WriteWord(hole, 0x1234);
    EXPECT_EQ(chip_->ReadWord(hole), 0x0000) << std::hex << hole;
  }
  EXPECT_EQ(chip_->Diagnostics().size(), 2 * std::size(holes));
}

TEST_F(ChipMemoryTest, Roms1MovesBlocks0To2IntoSegment1) {
  // ROMS1 = 0: segment 1 below 8000h is the hole; block 3 and up are there.
  EXPECT_EQ(chip_->ReadWord(0x010000), 0x0000);
  EXPECT_TRUE(Diagnosed("read of 01'0000h: nothing is mapped there (ROMS1"));
  EXPECT_EQ(chip_->ReadWord(0x018000), 0xB333);
  EXPECT_EQ(chip_->ReadWord(0x040000), 0xB666);

  chip_->WriteWord(0xFF12, chip_->ReadWord(0xFF12) | 0x1000);
  EXPECT_EQ(chip_->ReadWord(0x010000), 0xB011);
  EXPECT_EQ(chip_->ReadByte(0x010001), 0xB0);
  EXPECT_EQ(chip_->ReadWord(0x018000), 0xB333);
}

TEST_F(ChipMemoryTest, InBootstrapModeSegment0IsTheBootRomNotTheFlash) {
  for (uint16_t syscon : {0x0E00, 0x1E00}) {  // ROMS1 clear, then set
    chip_->WriteWord(0xFF12, syscon);
    const uint16_t word = chip_->ReadWord(0x000000);
    EXPECT_NE(word, 0xB011);
    EXPECT_NE(word, 0xFFFF);
    chip_->WriteWord(0x001554, 0x00A8);  // no command cycle: it never reaches the flash
  }
  EXPECT_TRUE(Diagnosed("reaches the boot ROM, not the flash"));
  EXPECT_EQ(flash_.At(0x1554), 0xFF);
}

TEST_F(ChipMemoryTest, NoCodeFromTheFlashOrTheBootRomInBootstrapMode) {
  chip_->WriteWord(0xFF12, 0x1E00);
  uint16_t word = 0;
  EXPECT_FALSE(chip_->FetchWord(0x018000, &word));
  EXPECT_NE(chip_->FetchRefusal().find("no code can be fetched from the flash in bootstrap mode"), std::string::npos);
  EXPECT_FALSE(chip_->FetchWord(0x010000, &word));
  EXPECT_FALSE(chip_->FetchWord(0x000000, &word));
  EXPECT_NE(chip_->FetchRefusal().find("boot ROM"), std::string::npos);
  EXPECT_FALSE(chip_->FetchWord(0x00FE00, &word));
  EXPECT_TRUE(chip_->FetchWord(0x00FA40, &word));
  EXPECT_EQ(word, 0xFF0D);
}

}  // namespace
}  // namespace sim::st10
