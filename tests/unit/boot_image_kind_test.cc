#include <gtest/gtest.h>

#include "boot_image_format.h"

using namespace Boot_image;

namespace {

// The names reports and manifests write for each kind the flags can hold.
TEST(Boot_image_kind_test, NamesEachKindThatHasOne)
{
  struct Case
  {
    unsigned kind;
    char const *name;
  } const cases[] = {
    { Other, "module" },      { Kernel, "kernel" }, { Pager0, "pager0" },
    { Roottask, "roottask" }, { 4, nullptr },       { 7, nullptr },
  };
  for (Case const &c : cases)
    if (c.name)
      EXPECT_STREQ(kind_name(c.kind), c.name) << c.kind;
    else
      EXPECT_EQ(kind_name(c.kind), nullptr) << c.kind;
  static_assert(kind_name(Kernel)[0] == 'k', "usable in constant expressions");
}

} // namespace
