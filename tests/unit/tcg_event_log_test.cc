#include <gtest/gtest.h>

#include <vector>

#include "uefi/tcg_event_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

void le(Bytes &b, uint64_t v, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

// The first record as the TCG's crypto-agile log begins: SHA-1 format,
// EV_NO_ACTION, the header event naming the banks (algorithm, size).
Bytes header_event(std::vector<std::pair<uint16_t, uint16_t>> const &banks)
{
  Bytes ev = { 'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ', 'E', 'v', 'e', 'n', 't', '0', '3', 0 };
  le(ev, 0, 4); // platform class
  ev.insert(ev.end(), { 0, 2, 0, 2 });
  le(ev, banks.size(), 4);
  for (auto const &b : banks)
    {
      le(ev, b.first, 2);
      le(ev, b.second, 2);
    }
  ev.push_back(0); // no vendor information
  Bytes r;
  le(r, 0, 4);
  le(r, 3, 4);
  r.resize(28);
  le(r, ev.size(), 4);
  r.insert(r.end(), ev.begin(), ev.end());
  return r;
}

// A TCG_PCR_EVENT2 record with one digest per (algorithm, size).
Bytes event2(std::vector<std::pair<uint16_t, uint16_t>> const &digests, unsigned data)
{
  Bytes r;
  le(r, 11, 4);
  le(r, 0xd, 4);
  le(r, digests.size(), 4);
  for (auto const &d : digests)
    {
      le(r, d.first, 2);
      r.resize(r.size() + d.second, 0xab);
    }
  le(r, data, 4);
  r.resize(r.size() + data, 'x');
  return r;
}

std::vector<std::pair<uint16_t, uint16_t>> const BANKS = { { 4, 20 }, { 0xb, 32 } };

} // namespace

TEST(TcgEventLog, SpecIdGivesTheBanksAndItsLength)
{
  Bytes const r = header_event(BANKS);
  Tcg_log::Digest_sizes d;
  EXPECT_EQ(Tcg_log::header_event_size(r.data(), r.size(), &d), r.size());
  ASSERT_EQ(d.count, 2u);
  EXPECT_EQ(d.alg[1], 0xb);
  EXPECT_EQ(d.size[1], 32);
  // Cut short, without its signature, or naming no bank: no header event.
  EXPECT_EQ(Tcg_log::header_event_size(r.data(), r.size() - 1, &d), 0u);
  Bytes other = r;
  other[32] = 's';
  EXPECT_EQ(Tcg_log::header_event_size(other.data(), other.size(), &d), 0u);
  Bytes const none = header_event({});
  EXPECT_EQ(Tcg_log::header_event_size(none.data(), none.size(), &d), 0u);
  Bytes const many = header_event(std::vector<std::pair<uint16_t, uint16_t>>(9, { 0xb, 32 }));
  EXPECT_EQ(Tcg_log::header_event_size(many.data(), many.size(), &d), 0u);
}

TEST(TcgEventLog, RecordLengths)
{
  Bytes const s = header_event(BANKS);
  Tcg_log::Digest_sizes d;
  ASSERT_NE(Tcg_log::header_event_size(s.data(), s.size(), &d), 0u);
  struct
  {
    Bytes record;
    uint64_t avail_less; // bytes taken off the record's own length
    uint64_t size;       // expected: the record's length or 0
    uint64_t head;       // expected: up to its data, or 0
  } const cases[] = {
    { event2(BANKS, 29), 0, 12 + 22 + 34 + 4 + 29, 12 + 22 + 34 + 4 },
    { event2({ { 0xb, 32 } }, 0), 0, 12 + 34 + 4, 12 + 34 + 4 },
    { event2(BANKS, 29), 1, 0, 12 + 22 + 34 + 4 },               // data cut
    { event2(BANKS, 0), 1, 0, 0 },                               // size field cut
    { event2({ { 0xc, 48 } }, 0), 0, 0, 0 },                     // a bank the log does not name
    { event2({ { 4, 20 }, { 4, 20 }, { 4, 20 } }, 0), 0, 0, 0 }, // more digests than banks
  };
  for (auto const &c : cases)
    {
      uint64_t const avail = c.record.size() - c.avail_less;
      EXPECT_EQ(Tcg_log::event2_size(c.record.data(), avail, d), c.size);
      EXPECT_EQ(Tcg_log::event2_head_size(c.record.data(), avail, d), c.head);
    }
}
