// The image tool's reading of "nodes" values: the node sets that decide
// which programs conflict, and which values the loader can read.
#include <gtest/gtest.h>

#include "node_set.h"

using namespace Image_tool;

TEST(ImageToolNodeSet, ContainsAndIntersects)
{
  Node_set all(Attributes{});
  Node_set empty_value(Attributes{ { "nodes", "" } });
  Node_set zero(Attributes{ { "nodes", "0" } });
  Node_set one_to_three(Attributes{ { "nodes", "1-3" } });
  Node_set two_and_five(Attributes{ { "nodes", "2:5-6" } });
  Node_set none(Attributes{ { "nodes", "2-" } }); // B reads as 0: no node
  Node_set first_counts(Attributes{ { "nodes", "7" }, { "nodes", "0" } });
  EXPECT_TRUE(all.contains(0) && all.contains(4294967295u));
  EXPECT_TRUE(empty_value.contains(9));
  EXPECT_TRUE(zero.contains(0));
  EXPECT_FALSE(zero.contains(1));
  EXPECT_FALSE(none.contains(0) || none.contains(2));
  EXPECT_FALSE(first_counts.contains(0));
  EXPECT_TRUE(one_to_three.intersects(two_and_five));
  EXPECT_EQ(one_to_three.first_common(two_and_five), 2u);
  EXPECT_FALSE(zero.intersects(one_to_three));
  EXPECT_FALSE(none.intersects(all));
  EXPECT_EQ(all.first_common(two_and_five), 2u);
}

TEST(ImageToolNodeSet, First)
{
  EXPECT_EQ(Node_set(Attributes{}).first(), 0u);
  EXPECT_EQ(Node_set(Attributes{ { "nodes", "5-6:2" } }).first(), 2u);
  EXPECT_EQ(Node_set(Attributes{ { "nodes", "3-1:4" } }).first(), 4u); // 3-1 holds none
  EXPECT_EQ(Node_set(Attributes{ { "nodes", "3-1" } }).first(), 0xffffffffu);
}

TEST(ImageToolNodeSet, WhatTheLoaderReads)
{
  struct Case
  {
    std::string value;
    bool ok;
  };
  for (Case const &c : { Case{ "", true },
                         { "0", true },
                         { "1-3:7", true },
                         { "-3", true },
                         { "1:", true },
                         { "1::2", true },                  // an empty item reads as node 0
                         { std::string("1:\0x", 4), true }, // a zero byte after ":" ends it
                         { "x", false },
                         { "1-2-3", false },
                         { "1:x", false },
                         { std::string("1\0", 2), false } })
    EXPECT_EQ(loader_reads_nodes_value(c.value), c.ok) << "'" << c.value << "'";
}
