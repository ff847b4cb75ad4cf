/*
 * Checks which nodes module_in_node() assigns a module to, given an attribute block that the tests
 * build in memory. Each block is one or more key/value entries followed by a zero byte, and the
 * calls go through Ks::run() so that the printed complaints can be compared along with the
 * answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "boot_image_fixture.h"
#include "loader_harness.h"
#include "module_nodes.h"

namespace {

struct Case
{
  std::string value;
  std::string members; // '1' for each of the nodes 0..5 the module belongs to
  std::string message; // printed for node 5
};

TEST(Module_nodes, ValuesOfTheNodesAttribute)
{
  // Items are tried from left to right, and a malformed one ends the search with "not in this
  // node". With "1:x:5" node 1 matches before x is reached, while node 5 is refused although its
  // own item follows.
  Case const cases[] = {
    { "0", "100000", "" },
    { "1-3", "011100", "" },
    { "0:2", "101000", "" },
    { "-3", "111100", "" },
    { "", "111111", "" },
    { "2-", "000000", "" }, // B reads as 0
    { "5-2", "000000", "" },
    { "4:", "000010", "" },                    // a separator at the end ends the list
    { std::string("4:\0x", 4), "000010", "" }, // a zero byte after a separator too
    { "0::5", "100001", "" },                  // an empty item reads as 0
    { "x", "000000", "Invalid 'nodes' range: x\n" },
    { "1:x:5", "010000", "Invalid 'nodes' range: x\n" },
    { "5:x", "000001", "" }, // the first matching item decides
    { std::string("5\0", 2), "000000", "Invalid 'nodes' range: 5\n" },
    { "1-2-3", "000000", "Invalid 'nodes' range: 1-2-3\n" },
    { " 1", "000000", "Invalid 'nodes' range:  1\n" },
    { "12", "000000", "" },
  };
  for (Case const &c : cases)
    {
      std::string block = Ks::attr_entry("nodes", c.value) + std::string(1, '\0');
      uint8_t const *attrs = reinterpret_cast<uint8_t const *>(block.data());
      std::string got;
      // Node 5 gets a run of its own below because a bad item is printed once per call, and the
      // table holds the message of a single call.
      auto r = Ks::run([&] {
        for (uint32_t n = 0; n < 5; ++n)
          got += module_in_node(attrs, n) ? '1' : '0';
      });
      auto r5 = Ks::run([&] { got += module_in_node(attrs, 5) ? '1' : '0'; });
      EXPECT_EQ(got, c.members) << "value '" << c.value << "'";
      EXPECT_EQ(Ks::lf(r5.out), c.message) << "value '" << c.value << "'";
    }
}

TEST(Module_nodes, MalformedItemIsReportedEachTime)
{
  // Node 0 matches the first item and prints nothing. Nodes 1 and 2 both go on to "a-b", hence
  // exactly two messages.
  std::string block = Ks::attr_entry("nodes", "0:a-b") + std::string(1, '\0');
  uint8_t const *attrs = reinterpret_cast<uint8_t const *>(block.data());
  auto r = Ks::run([&] {
    EXPECT_TRUE(module_in_node(attrs, 0));
    EXPECT_FALSE(module_in_node(attrs, 1));
    EXPECT_FALSE(module_in_node(attrs, 2));
  });
  EXPECT_EQ(Ks::lf(r.out), "Invalid 'nodes' range: a-b\nInvalid 'nodes' range: a-b\n");
}

TEST(Module_nodes, WithoutTheKeyEveryNode)
{
  // One key is shorter than "nodes" and one is longer, so a mere prefix comparison in either
  // direction would wrongly find a match.
  std::string other
      = Ks::attr_entry("node", "0") + Ks::attr_entry("nodesx", "0") + std::string(1, '\0');
  std::string first_counts
      = Ks::attr_entry("nodes", "1") + Ks::attr_entry("nodes", "2") + std::string(1, '\0');
  auto r = Ks::run([&] {
    EXPECT_TRUE(module_in_node(nullptr, 7));
    EXPECT_TRUE(module_in_node(reinterpret_cast<uint8_t const *>(other.data()), 3));
    EXPECT_TRUE(module_in_node(reinterpret_cast<uint8_t const *>(first_counts.data()), 1));
    EXPECT_FALSE(module_in_node(reinterpret_cast<uint8_t const *>(first_counts.data()), 2));
  });
  EXPECT_EQ(r.out, "");
}

} // namespace
