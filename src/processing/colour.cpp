#include "processing/colour.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/pageimage.h"


namespace {

uint8_t g_whiteIndex = 0;

inline uint32_t ColourAt(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t R(uint32_t c) { return c >> 16; }
inline uint32_t G(uint32_t c) { return (c >> 8) & 255; }
inline uint32_t B(uint32_t c) { return c & 255; }

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr size_t kMaxColours = 256;

// The distinct colours of a page while there are at most 256 of them: colour -> slot, with
// the number of pixels of each.
class ExactColours {
 public:
  ExactColours() {
    std::fill(std::begin(used_), std::end(used_), false);
    std::fill(std::begin(keys_), std::end(keys_), 0u);
  }
  // Counts n pixels of colour c; false once the page has more colours than a palette holds.
  bool Add(uint32_t c, uint32_t n) {
    if (overflow_) return false;
    size_t s = Slot(c);
    while (used_[s] && keys_[s] != c) s = (s + 1) & (kSlots - 1);
    if (!used_[s]) {
      if (size_ == kMaxColours) {
        overflow_ = true;
        return false;
      }
      used_[s] = true;
      keys_[s] = c;
      counts_[s] = 0;
      order_[size_++] = uint16_t(s);
    }
    counts_[s] += n;
    return true;
  }
  bool Overflow() const { return overflow_; }
  size_t Size() const { return size_; }
  // The slot of a colour that was added.
  size_t Find(uint32_t c) const {
    size_t s = Slot(c);
    while (!used_[s] || keys_[s] != c) s = (s + 1) & (kSlots - 1);
    return s;
  }
  uint32_t Key(size_t i) const { return keys_[order_[i]]; }
  uint64_t Count(size_t i) const { return counts_[order_[i]]; }
  uint16_t SlotOf(size_t i) const { return order_[i]; }

 private:
  static constexpr size_t kSlots = 1024;  // at most a quarter full
  static size_t Slot(uint32_t c) { return (c * 2654435761u) >> 22; }
  uint32_t keys_[kSlots];
  uint64_t counts_[kSlots];
  bool used_[kSlots];
  uint16_t order_[kMaxColours];
  size_t size_ = 0;
  bool overflow_ = false;
};

// Colours of a page with more than 256 of them, in cells of 6 bits a channel: the pixels of
// each cell and the sums of their channels, so that a cell's mean is the mean of its pixels.
// White and black pixels, the most common colours of a page, have cells of their own.
constexpr uint32_t kCellBits = 6;
constexpr uint32_t kCells = 1u << (3 * kCellBits);
constexpr uint32_t kWhiteCell = kCells, kBlackCell = kCells + 1, kAllCells = kCells + 2;
constexpr uint32_t kCellShift = 8 - kCellBits;
constexpr uint32_t kCellMask = (1u << kCellBits) - 1;

inline uint32_t CellOf(uint32_t c) {
  if (c == kWhite) return kWhiteCell;
  if (c == 0) return kBlackCell;
  return (R(c) >> kCellShift) << (2 * kCellBits) | (G(c) >> kCellShift) << kCellBits | (B(c) >> kCellShift);
}

struct CellSums {
  uint64_t n, sum[3];
};

struct Histogram {
  std::vector<CellSums> cells;
  Histogram() : cells(kAllCells, CellSums{0, {0, 0, 0}}) {}
  void Add(uint32_t c, uint32_t count) {
    CellSums& s = cells[CellOf(c)];
    s.n += count;
    s.sum[0] += uint64_t(R(c)) * count;
    s.sum[1] += uint64_t(G(c)) * count;
    s.sum[2] += uint64_t(B(c)) * count;
  }
};

// An occupied cell: its pixels, their mean colour, and its place in the cell grid (the grid
// coordinates order the cells of a box along a channel).
struct Cell {
  double n;
  double mean[3];
  uint8_t at[3];
  uint32_t id;  // the cell's number in the histogram
};

// A box of the median cut: the cells [begin, end) of the cell list, with their statistics.
struct Box {
  size_t begin, end;
  double n, sum[3], sq[3];  // sq: sums of n * mean^2
  double Error() const {
    double e = 0;
    for (int k = 0; k < 3; ++k) e += sq[k] - sum[k] * sum[k] / n;
    return e;
  }
};

Box MakeBox(const std::vector<Cell>& cells, size_t begin, size_t end) {
  Box b{begin, end, 0, {0, 0, 0}, {0, 0, 0}};
  for (size_t i = begin; i < end; ++i) {
    b.n += cells[i].n;
    for (int k = 0; k < 3; ++k) {
      b.sum[k] += cells[i].n * cells[i].mean[k];
      b.sq[k] += cells[i].n * cells[i].mean[k] * cells[i].mean[k];
    }
  }
  return b;
}

// Splits a box on the channel where it spreads most, between two rows of the cell grid, at
// the place that leaves the least error in the two halves. False when it cannot be split.
bool SplitBox(std::vector<Cell>& cells, const Box& b, Box* lo, Box* hi) {
  if (b.end - b.begin < 2) return false;
  double order[3];
  for (int k = 0; k < 3; ++k) order[k] = b.sq[k] - b.sum[k] * b.sum[k] / b.n;
  int axes[3] = {0, 1, 2};
  std::sort(axes, axes + 3, [&](int a, int c) { return order[a] > order[c]; });
  for (int axis : axes) {
    // the box's statistics by grid row along the axis
    struct Row { double n, sum[3], sq[3]; };
    Row rows[1u << kCellBits] = {};
    for (size_t i = b.begin; i < b.end; ++i) {
      const Cell& c = cells[i];
      Row& r = rows[c.at[axis]];
      r.n += c.n;
      for (int k = 0; k < 3; ++k) {
        r.sum[k] += c.n * c.mean[k];
        r.sq[k] += c.n * c.mean[k] * c.mean[k];
      }
    }
    double n = 0, sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, best = -1;
    int at = -1;
    for (int v = 0; v + 1 < int(1u << kCellBits); ++v) {
      if (rows[v].n == 0) continue;
      n += rows[v].n;
      for (int k = 0; k < 3; ++k) sum[k] += rows[v].sum[k], sq[k] += rows[v].sq[k];
      const double rn = b.n - n;
      if (rn <= 0) break;
      double e = 0;
      for (int k = 0; k < 3; ++k) {
        const double rs = b.sum[k] - sum[k];
        e += sq[k] - sum[k] * sum[k] / n + (b.sq[k] - sq[k]) - rs * rs / rn;
      }
      if (best < 0 || e < best) best = e, at = v;
    }
    if (at < 0) continue;  // all in one row of the grid along this axis
    const auto mid = std::partition(cells.begin() + ptrdiff_t(b.begin), cells.begin() + ptrdiff_t(b.end),
                                    [axis, at](const Cell& c) { return c.at[axis] <= at; });
    const size_t m = size_t(mid - cells.begin());
    *lo = MakeBox(cells, b.begin, m);
    *hi = MakeBox(cells, m, b.end);
    return true;
  }
  return false;  // white and black cells share a grid place with the cells of their colour
}

inline double Dist2(const double* a, const double* b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The nearest palette entry of any colour, found among candidates: the colours are grouped
// in cells of 5 bits a channel, and each cell keeps the entries that can be nearest to a
// colour in it (within the nearest entry's distance to the cell's centre plus the cell's
// diameter), ordered by their distance to the centre, so that a search stops at the first
// entry too far away to win.
class NearestSearch {
 public:
  static constexpr uint32_t kBits = 5, kShift = 8 - kBits, kCells = 1u << (3 * kBits);

  explicit NearestSearch(const std::vector<std::array<double, 3>>& pal) : pal_(pal), begin_(kCells, kNone), end_(kCells, 0) {}

  // The nearest entry to colour c; the first of equals.
  uint32_t Find(const double* c) {
    const uint32_t cell = uint32_t(c[0]) >> kShift << (2 * kBits) | uint32_t(c[1]) >> kShift << kBits |
                          uint32_t(c[2]) >> kShift;
    if (begin_[cell] == kNone) Prepare(cell);
    double centre[3];
    Centre(cell, centre);
    const double r = std::sqrt(Dist2(c, centre));
    uint32_t best = 0;
    double bestD = 1e300, bestRoot = 1e300;
    for (uint32_t i = begin_[cell]; i < end_[cell]; ++i) {
      const Entry& e = list_[i];
      if (e.dist - r > bestRoot) break;  // this entry and the ones after it are farther
      const double d = Dist2(c, pal_[e.index].data());
      if (d < bestD || (d == bestD && e.index < best)) {
        bestD = d, best = e.index;
        bestRoot = std::sqrt(d);
      }
    }
    return best;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr double kHalf = double(1u << kShift) / 2 - 0.5;  // centre of the cell's levels
  struct Entry {
    double dist;  // to the centre of the cell
    uint32_t index;
    bool operator<(const Entry& o) const { return dist < o.dist || (dist == o.dist && index < o.index); }
  };

  static void Centre(uint32_t cell, double* centre) {
    centre[0] = double(cell >> (2 * kBits) << kShift) + kHalf;
    centre[1] = double((cell >> kBits & ((1u << kBits) - 1)) << kShift) + kHalf;
    centre[2] = double((cell & ((1u << kBits) - 1)) << kShift) + kHalf;
  }

  void Prepare(uint32_t cell) {
    double centre[3];
    Centre(cell, centre);
    const double reach = 2 * std::sqrt(3.0) * kHalf;
    cand_.clear();
    double nearest = 1e300;
    for (uint32_t j = 0; j < pal_.size(); ++j) {
      cand_.push_back({std::sqrt(Dist2(centre, pal_[j].data())), j});
      nearest = std::min(nearest, cand_.back().dist);
    }
    const auto last = std::partition(cand_.begin(), cand_.end(),
                                     [&](const Entry& e) { return e.dist <= nearest + reach + 1e-9; });
    std::sort(cand_.begin(), last);
    begin_[cell] = uint32_t(list_.size());
    list_.insert(list_.end(), cand_.begin(), last);
    end_[cell] = uint32_t(list_.size());
  }

  const std::vector<std::array<double, 3>>& pal_;
  std::vector<uint32_t> begin_, end_;
  std::vector<Entry> list_, cand_;
};

// The palette of a page of many colours: a median cut of its cells into at most 256 boxes,
// whose means are then refined by a few rounds of k-means over the cells. Each cell's pixels
// then take the entry nearest to their mean (the entry that leaves the cell the least error):
// cellIndex gets it for every occupied cell.
std::vector<std::array<double, 3>> MedianCutPalette(const Histogram& hist, std::vector<uint8_t>& cellIndex) {
  std::vector<Cell> cells;
  for (uint32_t c = 0; c < kAllCells; ++c) {
    const CellSums& s = hist.cells[c];
    if (!s.n) continue;
    const double n = double(s.n);
    Cell cell{n, {s.sum[0] / n, s.sum[1] / n, s.sum[2] / n}, {0, 0, 0}, c};
    for (int k = 0; k < 3; ++k) cell.at[k] = uint8_t(uint32_t(cell.mean[k]) >> kCellShift);
    cells.push_back(cell);
  }
  std::vector<Box> boxes{MakeBox(cells, 0, cells.size())};
  std::vector<bool> done(1, false);  // boxes that cannot be split
  while (boxes.size() < kMaxColours) {
    size_t pick = boxes.size();
    double worst = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (!done[i] && boxes[i].end - boxes[i].begin >= 2 && boxes[i].Error() > worst) worst = boxes[i].Error(), pick = i;
    if (pick == boxes.size()) break;
    Box lo, hi;
    if (!SplitBox(cells, boxes[pick], &lo, &hi)) {
      done[pick] = true;
      continue;
    }
    boxes[pick] = lo;
    boxes.push_back(hi);
    done.push_back(false);
  }
  std::vector<std::array<double, 3>> pal;
  for (const Box& b : boxes) pal.push_back({b.sum[0] / b.n, b.sum[1] / b.n, b.sum[2] / b.n});

  // k-means over the cells, weighted by their pixels: each cell goes to its nearest entry,
  // each entry moves to the mean of its cells
  constexpr int kRounds = 3;
  std::vector<double> acc(pal.size() * 4);
  for (int round = 0; round < kRounds; ++round) {
    NearestSearch search(pal);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (const Cell& c : cells) {
      const uint32_t best = search.Find(c.mean);
      double* a = &acc[size_t(best) * 4];
      a[0] += c.n;
      for (int k = 0; k < 3; ++k) a[k + 1] += c.n * c.mean[k];
    }
    for (size_t j = 0; j < pal.size(); ++j)
      if (acc[j * 4] > 0)
        for (int k = 0; k < 3; ++k) pal[j][size_t(k)] = acc[j * 4 + 1 + size_t(k)] / acc[j * 4];
  }
  // the entries as they are stored, and each cell's entry among them
  for (auto& e : pal)
    for (double& v : e) v = double(std::lround(v));
  NearestSearch search(pal);
  cellIndex.assign(kAllCells, 0);
  for (const Cell& c : cells) cellIndex[c.id] = uint8_t(search.Find(c.mean));
  return pal;
}

// Writes the page's indices in place, row by row: rows of outStride bytes from the start of
// the page (never longer than the rows they are made from), the padding the white entry.
template <typename IndexOf>
void WriteIndices(PageImage* page, uint32_t outStride, uint8_t white, IndexOf indexOf) {
  const uint32_t w = page->dwWidth;
  for (uint32_t y = 0; y < page->dwHeight; ++y) {
    const uint8_t* src = page->pPixels + size_t(y) * page->dwStride;
    uint8_t* dst = page->pPixels + size_t(y) * outStride;
    uint32_t lastColour = ~0u;  // runs of one colour are common: look each run up once
    uint8_t lastIndex = 0;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = ColourAt(src + 3 * size_t(x));
      if (c != lastColour) {
        lastIndex = indexOf(c);
        lastColour = c;
      }
      dst[x] = lastIndex;
    }
    for (uint32_t x = w; x < outStride; ++x) dst[x] = white;
  }
}

// The entry used for row padding: white when the palette has it or room for it, else the
// lightest entry (the padding is not part of the picture).
uint8_t WhiteEntry(PageImage* page, size_t entries) {
  for (size_t j = 0; j < entries; ++j)
    if (page->red[j] == 255 && page->green[j] == 255 && page->blue[j] == 255) return uint8_t(j);
  if (entries < kMaxColours) {
    page->red[entries] = page->green[entries] = page->blue[entries] = 255;
    return uint8_t(entries);
  }
  size_t best = 0;
  for (size_t j = 1; j < entries; ++j)
    if (page->red[j] + page->green[j] + page->blue[j] > page->red[best] + page->green[best] + page->blue[best])
      best = j;
  return uint8_t(best);
}

}  // namespace

void colour_SetBwPalette(PageImage* page) {
  page->red[0] = page->green[0] = page->blue[0] = 0;
  page->red[1] = page->green[1] = page->blue[1] = 255;
}

void colour_SetGreyPalette(PageImage* page) {
  for (int i = 0; i < 256; ++i) page->red[i] = page->green[i] = page->blue[i] = uint8_t(i);
}

uint8_t colour_WhiteIndex() { return g_whiteIndex; }

void colour_InvertPalette(PageImage* page) {
  for (int i = 0; i < 256; ++i) {
    page->red[i] = uint8_t(255 - page->red[i]);
    page->green[i] = uint8_t(255 - page->green[i]);
    page->blue[i] = uint8_t(255 - page->blue[i]);
  }
}

void colour_Reduce256(PageImage* page) {
  if (page->nKind != PAGE_RGB || !page->pPixels) return;
  const uint32_t w = page->dwWidth, h = page->dwHeight;
  const size_t stride = page->dwStride;
  // rows padded to 4 pixels, written in place over the rows they are made from: never longer
  // than those (a 1-pixel row of 3 bytes stays 3 bytes long)
  const uint32_t outStride = uint32_t(std::min<size_t>((size_t(w) + 3) & ~size_t(3), stride));

  // one pass: the page's exact colours while they fit a palette, and its histogram
  ExactColours exact;
  Histogram hist;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = page->pPixels + y * stride;
    uint32_t x = 0;
    while (x < w) {
      const uint32_t c = ColourAt(row + 3 * size_t(x));
      uint32_t n = 1;
      while (x + n < w && ColourAt(row + 3 * size_t(x + n)) == c) ++n;
      exact.Add(c, n);
      hist.Add(c, n);
      x += n;
    }
  }

  std::fill(page->red, page->red + 256, uint8_t(0));
  std::fill(page->green, page->green + 256, uint8_t(0));
  std::fill(page->blue, page->blue + 256, uint8_t(0));
  uint8_t white;
  if (!exact.Overflow()) {
    // a page of at most 256 colours keeps every one of them, the most frequent first
    const size_t k = exact.Size();
    std::vector<size_t> order(k);
    for (size_t i = 0; i < k; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return exact.Count(a) != exact.Count(b) ? exact.Count(a) > exact.Count(b) : exact.Key(a) < exact.Key(b);
    });
    uint8_t slotIndex[1024] = {};
    for (size_t j = 0; j < k; ++j) {
      const uint32_t c = exact.Key(order[j]);
      page->red[j] = uint8_t(R(c));
      page->green[j] = uint8_t(G(c));
      page->blue[j] = uint8_t(B(c));
      slotIndex[exact.SlotOf(order[j])] = uint8_t(j);
    }
    white = WhiteEntry(page, k);
    WriteIndices(page, outStride, white, [&](uint32_t c) { return slotIndex[exact.Find(c)]; });
  } else {
    std::vector<uint8_t> cellIndex;
    const auto pal = MedianCutPalette(hist, cellIndex);
    for (size_t j = 0; j < pal.size(); ++j) {
      page->red[j] = uint8_t(pal[j][0]);
      page->green[j] = uint8_t(pal[j][1]);
      page->blue[j] = uint8_t(pal[j][2]);
    }
    white = WhiteEntry(page, pal.size());
    WriteIndices(page, outStride, white, [&](uint32_t c) { return cellIndex[CellOf(c)]; });
  }
  g_whiteIndex = white;
  page->dwStride = outStride;
  page->nKind = PAGE_PALETTE;
  page->nBitsPerSample = 8;
}
