#include "output/g4codec.h"

#include <algorithm>
#include <cstring>

#include "common/parallel.h"

namespace {

struct Code {
  uint16_t len;
  uint16_t bits;
};

// ITU-T T.4, tables 2 and 3: terminating codes for runs 0 to 63.
const Code kWhiteTerm[64] = {
    {8, 0x35}, {6, 0x07}, {4, 0x07}, {4, 0x08}, {4, 0x0B}, {4, 0x0C}, {4, 0x0E}, {4, 0x0F},
    {5, 0x13}, {5, 0x14}, {5, 0x07}, {5, 0x08}, {6, 0x08}, {6, 0x03}, {6, 0x34}, {6, 0x35},
    {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0x0C}, {7, 0x08}, {7, 0x17}, {7, 0x03}, {7, 0x04},
    {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x02}, {8, 0x03}, {8, 0x1A},
    {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x04}, {8, 0x05}, {8, 0x0A},
    {8, 0x0B}, {8, 0x52}, {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58},
    {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A}, {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34}};
const Code kBlackTerm[64] = {
    {10, 0x37}, {3, 0x02},  {2, 0x03},  {2, 0x02},  {3, 0x03},  {4, 0x03},  {4, 0x02},  {5, 0x03},
    {6, 0x05},  {6, 0x04},  {7, 0x04},  {7, 0x05},  {7, 0x07},  {8, 0x04},  {8, 0x07},  {9, 0x18},
    {10, 0x17}, {10, 0x18}, {10, 0x08}, {11, 0x67}, {11, 0x68}, {11, 0x6C}, {11, 0x37}, {11, 0x28},
    {11, 0x17}, {11, 0x18}, {12, 0xCA}, {12, 0xCB}, {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69},
    {12, 0x6A}, {12, 0x6B}, {12, 0xD2}, {12, 0xD3}, {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7},
    {12, 0x6C}, {12, 0x6D}, {12, 0xDA}, {12, 0xDB}, {12, 0x54}, {12, 0x55}, {12, 0x56}, {12, 0x57},
    {12, 0x64}, {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37}, {12, 0x38}, {12, 0x27},
    {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66}, {12, 0x67}};
// Make-up codes for 64 to 1728 in steps of 64 (index run / 64 - 1).
const Code kWhiteMakeup[27] = {
    {5, 0x1B},  {5, 0x12},  {6, 0x17},  {7, 0x37},  {8, 0x36},  {8, 0x37},  {8, 0x64},
    {8, 0x65},  {8, 0x68},  {8, 0x67},  {9, 0xCC},  {9, 0xCD},  {9, 0xD2},  {9, 0xD3},
    {9, 0xD4},  {9, 0xD5},  {9, 0xD6},  {9, 0xD7},  {9, 0xD8},  {9, 0xD9},  {9, 0xDA},
    {9, 0xDB},  {9, 0x98},  {9, 0x99},  {9, 0x9A},  {6, 0x18},  {9, 0x9B}};
const Code kBlackMakeup[27] = {
    {10, 0x0F}, {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35},
    {13, 0x6C}, {13, 0x6D}, {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72},
    {13, 0x73}, {13, 0x74}, {13, 0x75}, {13, 0x76}, {13, 0x77}, {13, 0x52}, {13, 0x53},
    {13, 0x54}, {13, 0x55}, {13, 0x5A}, {13, 0x5B}, {13, 0x64}, {13, 0x65}};
// Make-up codes shared by both colours for 1792 to 2560 (index run / 64 - 28).
const Code kExtMakeup[13] = {{11, 0x08}, {11, 0x0C}, {11, 0x0D}, {12, 0x12}, {12, 0x13},
                             {12, 0x14}, {12, 0x15}, {12, 0x16}, {12, 0x17}, {12, 0x1C},
                             {12, 0x1D}, {12, 0x1E}, {12, 0x1F}};
// Vertical mode codes for b1 - a1 = -3 .. 3 (a1 three to the right of b1 first).
const Code kVertical[7] = {{7, 0x03}, {6, 0x03}, {3, 0x03}, {1, 0x1}, {3, 0x2}, {6, 0x02}, {7, 0x02}};
const Code kPass{4, 0x1};
const Code kHorizontal{3, 0x1};
const Code kEol{12, 0x1};

// Bits, most significant first. The bytes go into a buffer that grows in blocks (size_ of
// out_ are written), not a byte at a time.
class BitWriter {
 public:
  void Put(uint32_t bits, int len) {
    acc_ |= uint64_t(bits) << (64 - n_ - len);
    n_ += len;
    if (n_ >= 32) {
      const uint32_t top = uint32_t(acc_ >> 32);
      if (out_.size() - size_ < 4) Grow(4);
      uint8_t* d = out_.data() + size_;
      d[0] = uint8_t(top >> 24);
      d[1] = uint8_t(top >> 16);
      d[2] = uint8_t(top >> 8);
      d[3] = uint8_t(top);
      size_ += 4;
      acc_ <<= 32;
      n_ -= 32;
    }
  }
  void Put(const Code& c) { Put(c.bits, c.len); }
  // A run of one colour: make-up codes, then the terminating code.
  void Span(uint32_t run, bool black) {
    const Code* term = black ? kBlackTerm : kWhiteTerm;
    const Code* makeup = black ? kBlackMakeup : kWhiteMakeup;
    while (run >= 2624) {
      Put(kExtMakeup[12]);
      run -= 2560;
    }
    if (run >= 64) {
      uint32_t m = run >> 6;
      Put(m <= 27 ? makeup[m - 1] : kExtMakeup[m - 28]);
      run &= 63;
    }
    Put(term[run]);
  }
  // Appends another writer's bits.
  void Append(const BitWriter& o) {
    if (n_ == 0) {
      if (out_.size() - size_ < o.size_) Grow(o.size_);
      std::memcpy(out_.data() + size_, o.out_.data(), o.size_);
      size_ += o.size_;
    } else {
      for (size_t i = 0; i < o.size_; ++i) Put(o.out_[i], 8);
    }
    uint64_t rest = o.acc_;
    int left = o.n_;
    while (left > 0) {
      int k = left > 16 ? 16 : left;
      Put(uint32_t(rest >> (64 - k)), k);
      rest <<= k;
      left -= k;
    }
  }
  // Zero-fills the last byte and hands the bytes over.
  void Finish(std::vector<uint8_t>& out) {
    while (n_ > 0) {
      if (out_.size() == size_) Grow(1);
      out_[size_++] = uint8_t(acc_ >> 56);
      acc_ <<= 8;
      n_ -= 8;
    }
    n_ = 0;
    out.insert(out.end(), out_.begin(), out_.begin() + ptrdiff_t(size_));
  }
  void Reserve(size_t n) {
    if (n > out_.size()) out_.resize(n);
  }

 private:
  // Room for at least n more bytes: the buffer doubles, by at least 64 KiB.
  void Grow(size_t n) { out_.resize(std::max(size_ + n, std::max(out_.size() * 2, out_.size() + 65536))); }

  std::vector<uint8_t> out_;
  size_t size_ = 0;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// One row as 64-bit words, most significant bit first, 1 = black, bits past the width 0.
class Row {
 public:
  Row(uint32_t width) : width_(width), words_((width + 63) / 64 + 1, 0) {}
  void Load(const uint8_t* bytes, bool oneIsWhite) {
    const size_t full = width_ / 64, nbytes = (size_t(width_) + 7) / 8;
    const uint64_t flip = oneIsWhite ? ~uint64_t(0) : 0;
    for (size_t i = 0; i < full; ++i) {
      uint64_t v;
      std::memcpy(&v, bytes + i * 8, 8);
      words_[i] = __builtin_bswap64(v) ^ flip;
    }
    if (full * 8 < nbytes) {
      uint64_t v = 0;
      for (size_t b = full * 8; b < nbytes; ++b) v |= uint64_t(bytes[b]) << (56 - 8 * (b - full * 8));
      v ^= flip;
      words_[full] = v & (~uint64_t(0) << (64 - (width_ & 63)));
    }
  }
  void Clear() { std::fill(words_.begin(), words_.end(), 0); }
  uint32_t Pixel(uint32_t x) const { return x < width_ ? uint32_t(words_[x >> 6] >> (63 - (x & 63))) & 1u : 0u; }
  // The first position at or after from whose pixel is not colour, or the width.
  uint32_t FindDiff(uint32_t from, uint32_t colour) const {
    if (from >= width_) return width_;
    const uint64_t flip = colour ? ~uint64_t(0) : 0;
    size_t i = from >> 6;
    uint64_t v = (words_[i] ^ flip) & (~uint64_t(0) >> (from & 63));
    const size_t last = (width_ - 1) >> 6;
    while (!v) {
      if (++i > last) return width_;
      v = words_[i] ^ flip;
    }
    uint32_t p = uint32_t(i * 64 + size_t(__builtin_clzll(v)));
    return p < width_ ? p : width_;
  }

 private:
  uint32_t width_;
  std::vector<uint64_t> words_;
};

// Codes rows [first, last) against the row above first (white when first is 0).
void EncodeBand(const uint8_t* rows, size_t stride, uint32_t width, uint32_t first, uint32_t last, bool oneIsWhite,
                BitWriter& w) {
  Row a(width), b(width);
  Row* cur = &a;
  Row* ref = &b;
  if (first == 0) ref->Clear();
  else ref->Load(rows + size_t(first - 1) * stride, oneIsWhite);
  for (uint32_t y = first; y < last; ++y) {
    cur->Load(rows + size_t(y) * stride, oneIsWhite);
    uint32_t a0 = 0;
    uint32_t a1 = cur->Pixel(0) ? 0 : cur->FindDiff(0, 0);
    uint32_t b1 = ref->Pixel(0) ? 0 : ref->FindDiff(0, 0);
    for (;;) {
      uint32_t b2 = b1 < width ? ref->FindDiff(b1, ref->Pixel(b1)) : width;
      if (b2 >= a1) {
        int32_t d = int32_t(b1) - int32_t(a1);
        if (d < -3 || d > 3) {  // horizontal mode
          uint32_t a2 = a1 < width ? cur->FindDiff(a1, cur->Pixel(a1)) : width;
          w.Put(kHorizontal);
          bool whiteFirst = a0 + a1 == 0 || cur->Pixel(a0) == 0;
          w.Span(a1 - a0, !whiteFirst);
          w.Span(a2 - a1, whiteFirst);
          a0 = a2;
        } else {  // vertical mode
          w.Put(kVertical[d + 3]);
          a0 = a1;
        }
      } else {  // pass mode
        w.Put(kPass);
        a0 = b2;
      }
      if (a0 >= width) break;
      const uint32_t c = cur->Pixel(a0);
      a1 = cur->FindDiff(a0, c);
      b1 = ref->FindDiff(a0, c ^ 1u);
      b1 = ref->FindDiff(b1, c);
    }
    std::swap(cur, ref);
  }
}

}  // namespace

void g4_Encode(const uint8_t* rows, size_t stride, uint32_t width, uint32_t height, bool oneIsWhite,
               std::vector<uint8_t>& out, bool allowThreads) {
  BitWriter top;
  top.Reserve(size_t(height) * 16);
  if (width > 0 && height > 0) {
    // a tall image in two bands at once; the lower band starts from the last row of the upper
    if (allowThreads && height >= 2 && par_WorthSecondThread(PAR_G4, uint64_t(height) * stride)) {
      const uint32_t mid = height / 2;
      BitWriter bottom;
      bottom.Reserve(size_t(height) * 8);
      par_RunTwo(
          PAR_G4, uint64_t(height) * stride, [&] { EncodeBand(rows, stride, width, 0, mid, oneIsWhite, top); },
          [&] { EncodeBand(rows, stride, width, mid, height, oneIsWhite, bottom); });
      top.Append(bottom);
    } else {
      EncodeBand(rows, stride, width, 0, height, oneIsWhite, top);
    }
  }
  top.Put(kEol);
  top.Put(kEol);
  top.Finish(out);
}
