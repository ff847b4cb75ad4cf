// The tests that move modules to their packed places: a boot image at
// 0x80000, below the modules' places, and 4 MiB of RAM from 1 MiB.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>

#include "boot_image_fixture.h"
#include "boot_modules_image_mode.h"
#include "loader_harness.h"
#include "module_infos.h"
#include "phys.h"
#include "region.h"

namespace Ks {

class Module_move_test : public ::testing::Test
{
protected:
  static constexpr uint64_t RAM_BASE = 0x100000, RAM_SIZE = 0x400000;

  void SetUp() override
  {
    Sim::reset();
    img.base = 0x80000;
  }

  // fn on the placed image, with its modules read and the RAM known.
  Ks::Run run(std::function<void()> fn)
  {
    return Ks::run([&] {
      img.place();
      init_modules_infos();
      init_memory_lists();
      Sim::add_ram(RAM_BASE, RAM_SIZE);
      ram_list.add(Region::start_size(RAM_BASE, RAM_SIZE, ".ram", Region::Ram));
      fn();
    });
  }

  // A module named m<n> whose data lies at at.
  Fixture_module &add_at(uint64_t at, std::string const &data)
  {
    Fixture_module &m
        = img.add(Boot_image::Other, "m" + std::to_string(img.modules.size()), "", data);
    m.at = at;
    return m;
  }

  std::string bytes(uint64_t at, uint64_t n) { return std::string(phys_ptr<char const>(at, n), n); }

  Boot_image_fixture img;
  Boot_modules_image_mode p;
};

} // namespace Ks
