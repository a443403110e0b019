// Colour pages of five kinds for the 256-colour reduction (tests and benchmarks), made the
// same for the same size and seed: a photograph-like picture (smooth gradients and noise), a
// chart of a few flat colours with smoothed lines, a scanned-looking page (tinted paper,
// grainy text), a page of exactly 256 colours, and a page of text around a photograph.
// Pixels are RGB rows of 3 * width bytes. PSNR compares two such pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum ColourPageKind { CP_PHOTO, CP_CHART, CP_SCAN, CP_EXACT256, CP_TEXTPHOTO, CP_KINDS };

inline const char* cp_Name(int kind) {
  static const char* names[] = {"photo", "chart", "scan", "exact256", "textphoto"};
  return names[kind];
}

namespace cp_detail {

inline uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// A picture of soft blobs of colour over a gradient, with fine grain.
inline void Photo(std::vector<uint8_t>& px, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                  uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> grain(0, 3.0);
  struct Blob { double x, y, r, c[3]; } blobs[12];
  for (Blob& b : blobs) {
    b.x = u(rng) * w, b.y = u(rng) * h, b.r = (0.1 + 0.3 * u(rng)) * (w + h) / 2;
    for (double& c : b.c) c = u(rng) * 255;
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double c[3] = {40 + 150.0 * x / w, 60 + 120.0 * y / h, 180 - 120.0 * (x + y) / (w + h)};
      for (const Blob& b : blobs) {
        const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
        const double a = std::exp(-d2 * 2);
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + b.c[k] * a;
      }
      // texture: a fine ripple as foliage or fabric has
      const double t = 12 * std::sin(x * 0.21 + std::sin(y * 0.05) * 3) * std::cos(y * 0.17);
      uint8_t* p = &px[size_t(y0 + y) * stride + 3 * size_t(x0 + x)];
      for (int k = 0; k < 3; ++k) p[k] = Clamp(c[k] + t * (k == 1 ? 1 : 0.6) + grain(rng));
    }
}

}  // namespace cp_detail

inline std::vector<uint8_t> cp_Make(int kind, uint32_t w, uint32_t h, uint32_t seed = 1) {
  using namespace cp_detail;
  const uint32_t stride = 3 * w;
  std::vector<uint8_t> px(size_t(stride) * h, 255);
  std::mt19937 rng(seed * 7919 + uint32_t(kind));
  auto put = [&](uint32_t x, uint32_t y, double r, double g, double b, double a = 1) {
    if (x >= w || y >= h) return;
    uint8_t* p = &px[size_t(y) * stride + 3 * size_t(x)];
    p[0] = Clamp(p[0] * (1 - a) + r * a), p[1] = Clamp(p[1] * (1 - a) + g * a), p[2] = Clamp(p[2] * (1 - a) + b * a);
  };
  switch (kind) {
    case CP_PHOTO:
      Photo(px, stride, 0, 0, w, h, seed);
      break;
    case CP_CHART: {
      // bars of six flat colours on white, grey grid lines, and two smoothed curves
      const double colours[6][3] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44}, {214, 39, 40}, {148, 103, 189}, {140, 86, 75}};
      for (uint32_t y = h / 10; y < h * 9 / 10; y += h / 10)
        for (uint32_t x = w / 12; x < w * 11 / 12; ++x) put(x, y, 200, 200, 200);
      for (int i = 0; i < 12; ++i) {
        const uint32_t bx = w / 12 + uint32_t(i) * (w * 10 / 12) / 12, bw = w / 20;
        const uint32_t top = h / 10 + uint32_t(rng() % (h * 6 / 10));
        const double* c = colours[i % 6];
        for (uint32_t y = top; y < h * 9 / 10; ++y)
          for (uint32_t x = bx; x < bx + bw; ++x) put(x, y, c[0], c[1], c[2]);
      }
      for (int curve = 0; curve < 2; ++curve)
        for (uint32_t x = 0; x < w; ++x) {
          const double yc = h * (0.4 + 0.25 * std::sin(x * (0.01 + curve * 0.007) + curve));
          for (int dy = -3; dy <= 3; ++dy) {
            const double yy = std::floor(yc) + dy, a = std::max(0.0, 1 - std::fabs(yy - yc) / 2.5);
            if (yy >= 0) put(x, uint32_t(yy), curve ? 20 : 230, curve ? 20 : 80, curve ? 120 : 20, a);
          }
        }
      break;
    }
    case CP_SCAN: {
      // tinted, grainy paper; lines of dark grey "words" with soft edges; a coloured stamp
      std::normal_distribution<double> grain(0, 4);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) put(x, y, 242 + grain(rng), 238 + grain(rng), 225 + grain(rng));
      for (uint32_t line = h / 12; line + 14 < h * 9 / 10; line += 22) {
        uint32_t x = w / 10;
        while (x < w * 9 / 10) {
          const uint32_t len = 10 + rng() % 60;
          for (uint32_t y = line; y < line + 12; ++y)
            for (uint32_t xx = x; xx < std::min(x + len, w * 9 / 10); ++xx)
              if ((xx * 7 + y * 3 + rng() % 5) % 6 < 3) put(xx, y, 40 + grain(rng), 38 + grain(rng), 45 + grain(rng), 0.85);
          x += len + 8;
        }
      }
      for (uint32_t y = h * 6 / 10; y < h * 8 / 10; ++y)
        for (uint32_t x = w * 6 / 10; x < w * 8 / 10; ++x) {
          const double dx = x - w * 0.7, dy = y - h * 0.7, r = std::sqrt(dx * dx + dy * dy);
          if (std::fabs(r - h * 0.08) < 4) put(x, y, 170, 30, 60, 0.7);
        }
      break;
    }
    case CP_EXACT256: {
      // tiles of 256 different colours, every one of them used
      std::vector<uint32_t> pal(256);
      for (uint32_t i = 0; i < 256; ++i) pal[i] = (i * 2654435761u) >> 8 & 0xFFFFFF;
      const uint32_t tw = std::max(1u, w / 32), th = std::max(1u, h / 24);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t t = (y / th * 37 + x / tw * 11 + (x * y) % 3) % 256;
          const uint32_t i = (y * w + x) < 256 ? y * w + x : t;  // the first pixels show every colour
          put(x, y, pal[i] >> 16, pal[i] >> 8 & 255, pal[i] & 255);
        }
      break;
    }
    case CP_TEXTPHOTO: {
      // black text lines around a photograph in the middle
      for (uint32_t line = h / 20; line + 10 < h; line += 18)
        for (uint32_t x = w / 12; x < w * 11 / 12; x += 1) {
          if ((x / 9 + line) % 7 == 0) continue;  // spaces
          for (uint32_t y = line; y < line + 9; ++y)
            if ((x + y) % 3) put(x, y, 0, 0, 0, ((x % 9) == 0 || (x % 9) == 8) ? 0.5 : 1);
        }
      const uint32_t pw = w / 2, ph = h / 3;
      Photo(px, stride, w / 4, h / 3, pw, ph, seed + 5);
      break;
    }
    default: break;
  }
  return px;
}

// Peak signal-to-noise ratio in dB of two RGB pictures of the same size (infinite when they
// are the same).
inline double cp_Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}
