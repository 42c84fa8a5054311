// The steps along a chain of blocks that the writer's walk and the export's reader share: the
// blocks reached, in order, and why the chain ended.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "PdxBlockWalk.h"

namespace {

using Chain = PdxBlockWalk::Chain;

TEST(BlockChain, StepsAndWhyTheChainEnded) {
  const struct {
    const char *name;
    uint32_t first, fileBlocks;
    std::vector<uint32_t> next;  // next[b]: the block that block b names after it
    std::vector<uint32_t> reached;
    Chain::End end;
    uint32_t named;
  } cases[] = {
      {"whole", 1, 3, {0, 2, 3, 0}, {1, 2, 3}, Chain::Last, 0},
      {"out of order", 3, 3, {0, 0, 1, 2}, {3, 2, 1}, Chain::Last, 0},
      {"no first block", 0, 3, {0, 2, 3, 0}, {}, Chain::Last, 0},
      {"first past the blocks", 4, 3, {0, 2, 3, 0, 0}, {}, Chain::PastBlocks, 4},
      {"next past the blocks", 1, 3, {0, 2, 9, 0}, {1, 2}, Chain::PastBlocks, 9},
      {"a loop", 1, 3, {0, 2, 3, 2}, {1, 2, 3}, Chain::Repeated, 2},
      {"back to the first", 1, 2, {0, 2, 1}, {1, 2}, Chain::Repeated, 1},
      // A header that counts no blocks still has its first block read, once.
      {"no blocks counted", 1, 0, {0, 1}, {1}, Chain::PastBlocks, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> visited(c.next.size() > c.fileBlocks + 1u ? c.next.size() : c.fileBlocks + 1u, false);
    Chain chain(c.first, c.fileBlocks, visited);
    std::vector<uint32_t> reached;
    for (uint32_t b = chain.block(); b != 0 && reached.size() < 10; b = chain.block()) {
      reached.push_back(b);
      chain.follow(c.next[b]);
    }
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(chain.end(), c.end);
    EXPECT_EQ(chain.named(), c.named);
  }
}

// A block that an earlier walk reached (the blocks a primary index gave) is not reached again.
TEST(BlockChain, BlocksVisitedBeforeEndTheChain) {
  std::vector<bool> visited(4, false);
  visited[2] = true;
  Chain chain(1, 3, visited);
  EXPECT_EQ(chain.block(), 1u);
  chain.follow(2);
  EXPECT_EQ(chain.block(), 0u);
  EXPECT_EQ(chain.end(), Chain::Repeated);
  EXPECT_TRUE(visited[1]);
}

}  // namespace
