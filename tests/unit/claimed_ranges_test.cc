// The image tool's claimed ranges, which find the earlier program a new one
// collides with: every point belongs to the first item that claimed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "claimed_ranges.h"

using namespace Image_tool;

namespace {
// Marks a point without owner in the reference list; the items there are numbered 0 to 11 and
// cannot collide with it.
constexpr size_t NOBODY = SIZE_MAX;

struct Found
{
  bool claimed;
  uint64_t point;
  size_t owner;
  // Without a claimed point the other two fields mean nothing, so two such results are equal
  // whatever they hold.
  bool operator==(Found const &o) const
  {
    return claimed == o.claimed && (!claimed || (point == o.point && owner == o.owner));
  }
};

std::ostream &operator<<(std::ostream &os, Found const &f)
{
  return f.claimed ? os << "point " << f.point << " of " << f.owner : os << "none";
}

Found lowest(Claimed_ranges const &c, uint64_t first, uint64_t last)
{
  Found f{ false, 0, 0 };
  f.claimed = c.lowest_claimed(first, last, f.point, f.owner);
  return f;
}
} // namespace

TEST(ImageToolClaimedRanges, FirstClaimKeepsEachPoint)
{
  Claimed_ranges c;
  EXPECT_EQ(lowest(c, 0, UINT64_MAX), (Found{ false, 0, 0 }));
  c.claim(10, 19, 0);
  c.claim(30, 39, 1);
  c.claim(5, 45, 2); // gets 5-9, 20-29 and 40-45
  c.claim(7, 3, 3);  // empty
  EXPECT_EQ(lowest(c, 0, 4), (Found{ false, 0, 0 }));
  // The lowest point decides, not the lowest item: item 2 came last but owns 5, below item 0's
  // first point.
  EXPECT_EQ(lowest(c, 0, 100), (Found{ true, 5, 2 }));
  // A search that starts inside a claim reports its own first point, 12, not the claim's start at
  // 10.
  EXPECT_EQ(lowest(c, 12, 100), (Found{ true, 12, 0 }));
  EXPECT_EQ(lowest(c, 20, 20), (Found{ true, 20, 2 }));
  EXPECT_EQ(lowest(c, 35, 35), (Found{ true, 35, 1 }));
  EXPECT_EQ(lowest(c, 45, 46), (Found{ true, 45, 2 }));
  EXPECT_EQ(lowest(c, 46, UINT64_MAX), (Found{ false, 0, 0 }));
  // A search whose first point lies above its last is empty and finds nothing.
  EXPECT_EQ(lowest(c, 9, 3), (Found{ false, 0, 0 }));
}

// Claims at 0 and UINT64_MAX have no neighbour on one side, where stepping one point further would
// wrap around. Item 2 gets what lies between the two ends, 1 to UINT64_MAX - 2.
TEST(ImageToolClaimedRanges, EndsOfTheSpace)
{
  Claimed_ranges c;
  c.claim(UINT64_MAX - 1, UINT64_MAX, 0);
  c.claim(0, 0, 1);
  c.claim(0, UINT64_MAX, 2);
  EXPECT_EQ(lowest(c, 0, UINT64_MAX), (Found{ true, 0, 1 }));
  EXPECT_EQ(lowest(c, 1, UINT64_MAX), (Found{ true, 1, 2 }));
  EXPECT_EQ(lowest(c, UINT64_MAX - 2, UINT64_MAX), (Found{ true, UINT64_MAX - 2, 2 }));
  EXPECT_EQ(lowest(c, UINT64_MAX, UINT64_MAX), (Found{ true, UINT64_MAX, 0 }));
}

// Random claims on a small space against a list of every point's owner.
TEST(ImageToolClaimedRanges, AgreesWithEveryPointsOwner)
{
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round)
    {
      Claimed_ranges c;
      std::vector<size_t> owner(64, NOBODY);
      for (size_t item = 0; item < 12; ++item)
        {
          // a may exceed b: an empty claim, for which the loop over the owners does not run
          // either.
          uint64_t a = random() % 64, b = random() % 64;
          if (random() % 4 == 0)
            b = a + random() % 3; // short ranges, so that claims touch
          // Short ranges can reach 65, beyond the list of 64 owners.
          if (b > 63)
            b = 63;
          c.claim(a, b, item);
          for (uint64_t p = a; p <= b; ++p)
            if (owner[p] == NOBODY)
              owner[p] = item;
          // All 64 * 65 / 2 = 2080 ranges are searched after each claim, so a mismatch names the
          // item that brought it.
          for (uint64_t first = 0; first < 64; ++first)
            for (uint64_t last = first; last < 64; ++last)
              {
                Found want{ false, 0, 0 };
                for (uint64_t p = first; p <= last && !want.claimed; ++p)
                  if (owner[p] != NOBODY)
                    want = Found{ true, p, owner[p] };
                ASSERT_EQ(lowest(c, first, last), want)
                    << "round " << round << ", item " << item << ", " << first << "-" << last;
              }
        }
    }
}
