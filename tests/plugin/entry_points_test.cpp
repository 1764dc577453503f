// The exports and the two function tables, as a browser meets them.
#include <cstring>

#include "tests/plugin/plugin_test_support.h"

namespace {

class EntryPoints : public ModuleTest {};

TEST_F(EntryPoints, PluginTableOfTheKnownSizeIsFilledAndShorterOnesAreLeftAlone) {
  // A table with one slot more than the module knows: that slot stays as the browser gave it.
  struct Longer {
    NPPluginFuncs known;
    void* later;
  } table;
  std::memset(&table, 0xA5, sizeof table);
  table.known.size = uint16_t(kPluginFuncsSize - 1);
  EXPECT_EQ(host.getEntryPoints(&table.known), NPERR_INVALID_FUNCTABLE_ERROR);
  for (size_t k = sizeof(uint16_t); k < sizeof table; ++k)
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&table)[k], 0xA5) << "byte " << k << " written";

  table.known.size = uint16_t(kPluginFuncsSize);
  ASSERT_EQ(host.getEntryPoints(&table.known), NPERR_NO_ERROR);
  EXPECT_EQ(table.known.version, 6);
  EXPECT_EQ(table.known.size, kPluginFuncsSize) << "size is read, never written";
  EXPECT_EQ(table.known.event, nullptr);
  for (const void* slot : {(void*)table.known.newp, (void*)table.known.destroy, (void*)table.known.setwindow,
                           (void*)table.known.newstream, (void*)table.known.destroystream, (void*)table.known.asfile,
                           (void*)table.known.writeready, (void*)table.known.write, (void*)table.known.print})
    EXPECT_NE(slot, nullptr);
  void* untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  EXPECT_EQ(table.later, untouched);
  EXPECT_EQ(host.getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

struct BrowserTableCase {
  int sizeDelta;  // against the size of the known part
  uint16_t version;
  NPError expected;
};

class BrowserTable : public ModuleTest, public ::testing::WithParamInterface<BrowserTableCase> {};

TEST_P(BrowserTable, VersionAndSizeChecks) {
  const BrowserTableCase c = GetParam();
  ASSERT_EQ(host.Shutdown(), NPERR_NO_ERROR);
  EXPECT_EQ(host.Initialize(uint16_t(int(kNetscapeFuncsSize) + c.sizeDelta), c.version), c.expected);
  // The table is kept even when refused: the module allocates through it.
  HostInstance& instance = NewInstance();
  EXPECT_NE(instance.npp().pdata, nullptr);
  EXPECT_EQ(HostLiveAllocations(), 1u);
}

INSTANTIATE_TEST_SUITE_P(, BrowserTable,
                         ::testing::Values(BrowserTableCase{0, 6, NPERR_NO_ERROR},
                                           BrowserTableCase{0, 0x000B, NPERR_NO_ERROR},
                                           BrowserTableCase{48, 0x0011, NPERR_NO_ERROR},
                                           BrowserTableCase{-1, 6, NPERR_INVALID_FUNCTABLE_ERROR},
                                           BrowserTableCase{0, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
                                           BrowserTableCase{-1, 0x0106, NPERR_INCOMPATIBLE_VERSION_ERROR}));

TEST_F(EntryPoints, NullBrowserTableAndShutdownWithoutInitialize) {
  EXPECT_EQ(host.initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  host.Shutdown();
  host.Unload();
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_MODULE_PATH, &error)) << error;
  EXPECT_EQ(host.shutdown(), NPERR_NO_ERROR) << "never initialised";
  EXPECT_EQ(host.shutdown(), NPERR_NO_ERROR);
  ASSERT_TRUE(host.Start(&error)) << error;
}

TEST_F(EntryPoints, StreamedBlocksAreTakenWholeAndDiscarded) {
  HostInstance& instance = NewInstance();
  NPStream stream{};
  uint16_t type = NP_NORMAL;
  EXPECT_EQ(host.plugin().newstream(&instance.npp(), nullptr, &stream, 0, &type), NPERR_NO_ERROR);
  EXPECT_EQ(type, NP_ASFILE);
  EXPECT_EQ(stream.pdata, instance.npp().pdata);
  char block[16] = {};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(host.plugin().writeready(&instance.npp(), &stream), 268435455);
    EXPECT_EQ(host.plugin().write(&instance.npp(), &stream, 0, 16, block), 16);
  }
  EXPECT_EQ(host.plugin().write(&instance.npp(), &stream, 0, 0, block), 0);
  EXPECT_EQ(host.plugin().destroystream(&instance.npp(), &stream, NPRES_DONE), NPERR_NO_ERROR);
  EXPECT_EQ(host.plugin().newstream(nullptr, nullptr, &stream, 0, &type), NPERR_INVALID_INSTANCE_ERROR);
}

}  // namespace
