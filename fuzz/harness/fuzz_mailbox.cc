// The VideoCore firmware's mailbox replies on a Raspberry Pi 3 or 4: the
// input is a choice byte (bit 0: Pi 4, else Pi 3) and then, per request the
// loader posts, the 32 bytes of the message the firmware leaves in its
// place (size, answer code, tag, value size, tag code, two values, end
// tag); a request beyond the input's replies is answered with zeros. The
// platform asks as on the board: the ARM memory and the board revision
// (setup_memory_map), its RAM then set up from them.
#include <string.h>

#include <algorithm>

#include "ARCH-arm64/arch.h"
#include "fuzz_machine.h"
#include "kernel_options.h"
#include "phys.h"
#include "region.h"
#include "rpi/mailbox_request.h"
#include "rpi/platform_rpi.h"
#include "rpi/vc_mailbox.h"
#include "sim_machine.h"
#include "sim_mailbox_buffer.h"
#include "sim_mini_uart.h"
#include "sim_serial_line.h"

namespace {
constexpr uint64_t REQUEST = 0x7ff00;
constexpr unsigned REPLY = Mailbox_request::MESSAGE_SIZE;

// The firmware's side of the property mailbox: a posted message is
// overwritten with the next reply of the input, and the posted value comes
// back on mailbox 0 as on the board.
class Replying_mailbox : public Sim::Device
{
public:
  Replying_mailbox(uint64_t periph, uint8_t const *r, size_t n)
      : base(periph + Vc_mailbox::MBOX0_READ), replies(r), left(n)
  {}
  bool claims(uint64_t a) const override { return a - base < 0x40; }
  uint64_t read(uint64_t a, unsigned) override
  {
    if (a - base == Vc_mailbox::MBOX0_STATUS - Vc_mailbox::MBOX0_READ)
      return pending ? 0 : Vc_mailbox::MBOX_EMPTY;
    uint32_t const v = posted;
    pending = false;
    return v;
  }
  void write(uint64_t, unsigned, uint64_t value) override
  {
    posted = uint32_t(value);
    pending = true;
    uint8_t *msg = static_cast<uint8_t *>(phys_map(posted & ~uint64_t(0xf), REPLY));
    size_t const n = std::min<size_t>(REPLY, left);
    memset(msg, 0, REPLY);
    memcpy(msg, replies, n);
    replies += n;
    left -= n;
  }

private:
  uint64_t base;
  uint8_t const *replies;
  size_t left;
  uint32_t posted = 0;
  bool pending = false;
};

// The console's far end: drops what the loader prints and answers a key
// wait with Enter, so that a fatal stop goes straight to the reboot.
struct Quiet_line : Sim::Serial_line
{
  int receive() override { return '\r'; }
  void transmit(uint8_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1)
    return 0;
  bool const pi4 = data[0] & 1;
  uint64_t const periph = pi4 ? 0xFE000000 : 0x3F000000;
  Replying_mailbox mailbox(periph, data + 1, size - 1);
  Quiet_line line;
  Sim::Mini_uart uart(periph + Sim::Mini_uart::PERIPH_OFFSET, &line);
  Fuzz::run([&] {
    Sim::set_sysreg(Arch::Sysreg::midr, pi4 ? 0x410FD083 : 0x410FD034);
    Sim::add_ram(0, 0x100000);
    Sim::add_device(&mailbox);
    Sim::add_device(&uart);
    Sim::set_mailbox_buffer(REQUEST);
    Platform_rpi rpi;
    rpi.init();
    rpi.setup_memory_map();
  });
  return 0;
}
