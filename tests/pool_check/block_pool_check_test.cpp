// The block pool under AddressSanitizer with its slabs kept
// (TZ_POOL_UNDER_ASAN): a use of memory in a slab that is not a live block
// is reported, and a free of something that is not a live block aborts with
// the pool's message. Each case runs in a child process that must die with
// the report.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/block_pool.h"
#include "platform/data/testing/data_controls.h"

namespace tztest {
namespace {

namespace pool = UtilTZ::Data::internal;

constexpr std::size_t kBytes = 48;

char* Block(std::size_t bytes = kBytes) { return static_cast<char*>(pool::AllocateBlock(bytes)); }

void Touch(const char* at) {
  const char value = *static_cast<const volatile char*>(at);
  (void)value;
}

struct Misuse {
  const char* name;
  std::function<void()> run;
  const char* report;  // a regular expression the child's stderr must match
};

void PrintTo(const Misuse& misuse, std::ostream* out) { *out << misuse.name; }

class BlockPoolCheckTest : public ::testing::TestWithParam<Misuse> {};

TEST_P(BlockPoolCheckTest, IsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(tzplatform::testing::BlocksArePooled());
  EXPECT_DEATH(GetParam().run(), GetParam().report);
}

// A slab neighbour keeps the slab alive in the cases that free a block.
const Misuse kMisuses[] = {
    {"ReadOfAFreedBlock",
     [] {
       char* block = Block();
       char* neighbour = Block();
       pool::FreeBlock(block, kBytes);
       Touch(block + 8);
       pool::FreeBlock(neighbour, kBytes);
     },
     "AddressSanitizer: use-after-poison"},
    {"WriteJustPastABlock",
     [] {
       char* block = Block(44);
       block[44] = 1;  // in the last 8-byte granule of the block
       pool::FreeBlock(block, 44);
     },
     "AddressSanitizer: use-after-poison"},
    {"WriteIntoTheRedzoneAfterABlock",
     [] {
       char* block = Block();
       char* next = Block();
       block[kBytes + 4] = 1;
       pool::FreeBlock(next, kBytes);
       pool::FreeBlock(block, kBytes);
     },
     "AddressSanitizer: use-after-poison"},
    {"ReadOfUncarvedSpace",
     [] {
       char* block = Block();
       Touch(block + 1024);
       pool::FreeBlock(block, kBytes);
     },
     "AddressSanitizer: use-after-poison"},
    {"ReadOfABlockWhoseSlabWentBack",
     [] {
       tzplatform::testing::SetBlockPerSlab(true);
       char* block = Block();
       pool::FreeBlock(block, kBytes);
       Touch(block);
     },
     "AddressSanitizer: heap-use-after-free"},
    {"DoubleFree",
     [] {
       char* block = Block();
       char* neighbour = Block();
       pool::FreeBlock(block, kBytes);
       pool::FreeBlock(block, kBytes);
       pool::FreeBlock(neighbour, kBytes);
     },
     "block pool: double free: block 0x[0-9a-f]+, freed as 48 bytes"},
    {"DoubleFreeAfterTheSlabWentBack",
     [] {
       tzplatform::testing::SetBlockPerSlab(true);
       char* block = Block();
       pool::FreeBlock(block, kBytes);
       pool::FreeBlock(block, kBytes);
     },
     "block pool: free of an address in no live slab"},
    {"FreeOfAnAddressInsideABlock",
     [] {
       char* block = Block();
       pool::FreeBlock(block + 8, kBytes - 8);
     },
     "block pool: free of an address that is no block start"},
    {"FreeOfTheNextBlockBeforeItIsCarved",
     [] {
       char* block = Block();
       pool::FreeBlock(block + kBytes + pool::kBlockLead, kBytes);
     },
     "block pool: free of an address that is no block start"},
    {"FreeWithAnotherSize",
     [] {
       char* block = Block();
       pool::FreeBlock(block, kBytes - 8);
     },
     "block pool: free with another size than the block's"},
    {"FreeOfMemoryOfNoSlab",
     [] {
       alignas(pool::kSlabBytes) static char notASlab[2 * pool::kSlabBytes];
       pool::FreeBlock(notASlab + 64, kBytes);
     },
     "block pool: free of an address in no live slab"},
};

INSTANTIATE_TEST_SUITE_P(Misuses, BlockPoolCheckTest, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& info) {
                           return std::string(info.param.name);
                         });

// What the pool is for still works with the checks on: blocks written to
// their last byte, freed in any order, slabs reused by no live block.
TEST(BlockPoolCheckedUseTest, BlocksWrittenFullyAndFreedInAnyOrderPassTheChecks) {
  constexpr int kCount = 5000;  // some slabs
  std::vector<char*> blocks;
  for (int i = 0; i < kCount; ++i) {
    const std::size_t bytes = 1 + static_cast<std::size_t>(i) % 200;
    char* block = Block(bytes);
    for (std::size_t b = 0; b < bytes; ++b) block[b] = static_cast<char>(i);
    blocks.push_back(block);
  }
  for (int i = kCount - 1; i >= 0; i -= 2) {
    pool::FreeBlock(blocks[i], 1 + static_cast<std::size_t>(i) % 200);
  }
  for (int i = 0; i < kCount; i += 2) {
    const std::size_t bytes = 1 + static_cast<std::size_t>(i) % 200;
    EXPECT_EQ(blocks[i][bytes - 1], static_cast<char>(i));
    pool::FreeBlock(blocks[i], bytes);
  }
}

}  // namespace
}  // namespace tztest
