#include "platform/foundation/utf8.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quendle::foundation {
namespace {

// Well-formedness straight from the table of well-formed byte sequences in
// the Unicode Standard, one sequence at a time.
bool Reference(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  auto in = [&](std::size_t k, int low, int high) {
    return i + k < bytes.size() && bytes[i + k] >= low && bytes[i + k] <= high;
  };
  while (i < bytes.size()) {
    const int b = bytes[i];
    std::size_t length;
    if (b <= 0x7F) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = in(1, 0x80, 0xBF) ? 2 : 0;
    } else if (b == 0xE0) {
      length = in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if (b == 0xED) {
      length = in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if (b == 0xF0) {
      length =
          in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length =
          in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    } else if (b == 0xF4) {
      length =
          in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    } else {
      length = 0;
    }
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool Valid(const std::vector<std::uint8_t>& bytes) {
  return IsValidUTF8(bytes.data(), bytes.size());
}

TEST(UTF8Test, KnownSequences) {
  const std::vector<std::vector<std::uint8_t>> good = {
      {},
      {'a'},
      {0xC3, 0xA9},
      {0xE0, 0xA0, 0x80},
      {0xED, 0x9F, 0xBF},
      {0xEE, 0x80, 0x80},
      {0xF0, 0x90, 0x80, 0x80},
      {0xF4, 0x8F, 0xBF, 0xBF},
  };
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0xC0, 0xAF},              // overlong
      {0xC1, 0xBF},              // overlong
      {0xE0, 0x9F, 0xBF},        // overlong
      {0xED, 0xA0, 0x80},        // encoded surrogate
      {0xF0, 0x8F, 0xBF, 0xBF},  // overlong
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xF5, 0x80, 0x80, 0x80},
      {0xFF},
      {0x80},              // stray continuation
      {0xC3},              // cut short
      {0xE2, 0x82},        // cut short
      {0xC3, 0xA9, 0xA9},  // one continuation too many
      {0xE2, 0x28, 0xA1},
  };
  for (const auto& bytes : good) EXPECT_TRUE(Valid(bytes));
  for (const auto& bytes : bad) EXPECT_FALSE(Valid(bytes));
}

TEST(UTF8Test, EverySequenceAtEveryOffsetOfABlock) {
  // Each one- to three-byte sequence, and the four-byte ones on the edges
  // of their ranges, placed after 0 to 70 ASCII bytes so that it meets
  // every position of the vector blocks, with ASCII or a valid sequence
  // after it, as a whole buffer or cut short.
  std::vector<std::vector<std::uint8_t>> sequences;
  for (int a = 0; a < 256; ++a) {
    sequences.push_back({static_cast<std::uint8_t>(a)});
    for (int b = 0x70; b < 0xD0; ++b) {
      sequences.push_back(
          {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
  }
  for (int a = 0xE0; a <= 0xF7; ++a) {
    for (int b : {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0}) {
      for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
        sequences.push_back({static_cast<std::uint8_t>(a),
                             static_cast<std::uint8_t>(b),
                             static_cast<std::uint8_t>(c)});
        for (int d : {0x7F, 0x80, 0xBF, 0xC0}) {
          sequences.push_back(
              {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
               static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)});
        }
      }
    }
  }
  for (const auto& sequence : sequences) {
    for (std::size_t offset :
         {0, 1, 12, 13, 14, 15, 16, 29, 30, 31, 47, 61, 62, 63, 64, 70}) {
      for (int after = 0; after < 3; ++after) {
        std::vector<std::uint8_t> bytes(offset, 'x');
        bytes.insert(bytes.end(), sequence.begin(), sequence.end());
        if (after == 1) bytes.insert(bytes.end(), 20, 'y');
        if (after == 2) {
          for (int k = 0; k < 10; ++k) {
            bytes.insert(bytes.end(), {0xE6, 0x97, 0xA5});
          }
        }
        ASSERT_EQ(Valid(bytes), Reference(bytes))
            << "sequence of " << sequence.size() << " bytes starting "
            << int{sequence[0]} << " at offset " << offset;
      }
    }
  }
}

TEST(UTF8Test, MutatedTextAgreesWithTheReference) {
  const std::string text =
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 "
      "Gr\xC3\xB6\xC3\x9F"
      "e \xE2\x9C\x93 plain ascii text of some length, ";
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes;
    const int copies = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < copies; ++k)
      bytes.insert(bytes.end(), text.begin(), text.end());
    const int edits = static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          bytes.resize(at);
          break;
      }
      if (bytes.empty()) break;
    }
    ASSERT_EQ(Valid(bytes), Reference(bytes)) << "round " << round;
  }
}

}  // namespace
}  // namespace quendle::foundation
