// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <omp.h>
#include <type_traits>

namespace quillo::Resampler {

namespace {

// Lanczos3 weights for one axis: for every output position, the first input index and the
// normalised weights of the inputs it reads. Centre convention; when shrinking, the kernel is
// widened by the scale so that every input pixel contributes.
struct Taps {
    std::vector<int> first;
    std::vector<float> weights; // `count` per output position
    int count = 0;
};

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= 3.0) {
        return 0.0;
    }
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Taps makeTaps(int in, int out) {
    const double scale = double(in) / double(out);
    const double stretch = std::max(scale, 1.0);
    const double radius = 3.0 * stretch;
    Taps taps;
    taps.count = int(std::ceil(radius)) * 2 + 1;
    taps.first.resize(std::size_t(out));
    taps.weights.assign(std::size_t(out) * std::size_t(taps.count), 0.0f);
    std::vector<double> w(std::size_t(taps.count));
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (int k = 0; k < taps.count; ++k) {
            w[std::size_t(k)] = lanczos3((first + k - centre) / stretch);
            sum += w[std::size_t(k)];
        }
        // Positions outside the input read the edge pixel; folding them in keeps the
        // weights in range and a flat colour exactly flat.
        const int lo = std::clamp(first, 0, in - 1);
        taps.first[std::size_t(o)] = lo;
        float* dst = taps.weights.data() + std::size_t(o) * std::size_t(taps.count);
        for (int k = 0; k < taps.count; ++k) {
            const int idx = std::clamp(first + k, 0, in - 1);
            dst[idx - lo] += float(w[std::size_t(k)] / sum);
        }
    }
    return taps;
}

template <typename Out> Out store(float v) {
    if constexpr (std::is_same_v<Out, float>) {
        return v;
    } else {
        return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
}

// Runs body(begin, end) over [0, count) on the OpenMP threads, which stay alive between calls
// (libtorch uses the same pool).
template <typename F> void parallelRows(int count, F&& body) {
    const int chunks = std::clamp(count / 16, 1, omp_get_max_threads());
#pragma omp parallel for schedule(static) num_threads(chunks) if (chunks > 1)
    for (int c = 0; c < chunks; ++c) {
        body(int(std::int64_t(count) * c / chunks), int(std::int64_t(count) * (c + 1) / chunks));
    }
}

// One axis of the filter along rows: out[y][x] = sum over taps of in[y][first + k].
template <int B, typename In, typename Out>
void horizontalRows(const In* in, Out* out, int inW, int outW, const Taps& h, int begin, int end) {
    for (int y = begin; y < end; ++y) {
        const In* row = in + std::size_t(y) * std::size_t(inW) * B;
        Out* o = out + std::size_t(y) * std::size_t(outW) * B;
        for (int x = 0; x < outW; ++x) {
            const float* w = h.weights.data() + std::size_t(x) * std::size_t(h.count);
            const int first = h.first[std::size_t(x)];
            const int n = std::min(h.count, inW - first);
            const In* p = row + std::size_t(first) * B;
            float acc[B] = {};
            for (int k = 0; k < n; ++k) {
                for (int b = 0; b < B; ++b) {
                    acc[b] += w[k] * float(p[k * B + b]);
                }
            }
            for (int b = 0; b < B; ++b) {
                o[std::size_t(x) * B + b] = store<Out>(acc[b]);
            }
        }
    }
}

template <typename In, typename Out>
void horizontal(const In* in, Out* out, int rows, int inW, int outW, int bands, const Taps& h) {
    parallelRows(rows, [&](int begin, int end) {
        switch (bands) {
        case 1:
            return horizontalRows<1>(in, out, inW, outW, h, begin, end);
        case 3:
            return horizontalRows<3>(in, out, inW, outW, h, begin, end);
        default:
            return horizontalRows<4>(in, out, inW, outW, h, begin, end);
        }
    });
}

// The other axis: whole rows are weighted and summed, which vectorises.
template <typename In, typename Out>
void vertical(const In* in, Out* out, int inH, int outH, std::size_t rowLen, const Taps& v) {
    parallelRows(outH, [&](int begin, int end) {
        std::vector<float> acc(rowLen);
        for (int y = begin; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = v.weights.data() + std::size_t(y) * std::size_t(v.count);
            const int first = v.first[std::size_t(y)];
            const int n = std::min(v.count, inH - first);
            for (int k = 0; k < n; ++k) {
                const float wk = w[k];
                const In* m = in + std::size_t(first + k) * rowLen;
                for (std::size_t i = 0; i < rowLen; ++i) {
                    acc[i] += wk * float(m[i]);
                }
            }
            Out* o = out + std::size_t(y) * rowLen;
            for (std::size_t i = 0; i < rowLen; ++i) {
                o[i] = store<Out>(acc[i]);
            }
        }
    });
}

} // namespace

std::vector<std::uint8_t> resample(const std::uint8_t* src, int srcW, int srcH, int bands, int dstW,
                                   int dstH) {
    std::vector<std::uint8_t> out(
        size_t(std::max(dstW, 0)) * size_t(std::max(dstH, 0)) * size_t(std::max(bands, 0)), 0);
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || bands < 1 || bands > 4 || bands == 2) {
        return out;
    }
    // Our own separable Lanczos3: libvips enlarges with a bicubic interpolator instead, and
    // its reducer refuses very large factors.
    const Taps h = makeTaps(srcW, dstW);
    const Taps v = makeTaps(srcH, dstH);
    const std::size_t B = std::size_t(bands);
    // One float buffer between the passes, so the result is rounded once. The row filter does
    // not vectorise, so it runs on whichever side has fewer rows.
    if (dstH < srcH) {
        std::unique_ptr<float[]> mid(new float[std::size_t(srcW) * std::size_t(dstH) * B]);
        vertical(src, mid.get(), srcH, dstH, std::size_t(srcW) * B, v);
        horizontal(mid.get(), out.data(), dstH, srcW, dstW, bands, h);
    } else {
        std::unique_ptr<float[]> mid(new float[std::size_t(dstW) * std::size_t(srcH) * B]);
        horizontal(src, mid.get(), srcH, srcW, dstW, bands, h);
        vertical(mid.get(), out.data(), srcH, dstH, std::size_t(dstW) * B, v);
    }
    return out;
}

} // namespace quillo::Resampler
