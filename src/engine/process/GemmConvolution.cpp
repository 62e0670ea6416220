// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GemmConvolution.h"

#include "engine/process/Vectors.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <algorithm>
#include <immintrin.h>
#include <oneapi/dnnl/dnnl.hpp>
#include <torch/library.h>
#include <vector>

namespace quillo::GemmConvolution {

namespace {

// A few output channels (a head to RGB) from many: im2col would build a column matrix 49 times
// the input for a product of three rows. Directly instead, Blocks x 8 pixels of a row at a time,
// the input's rows read where they are: for each tap and input channel, Blocks loads of eight
// pixels serve Outputs x Blocks multiply-adds, all the sums in registers. A reflect pad is read
// through the row and column maps, not made: at a 1200 x 900 photo's head it would be a tensor
// of 280 MB at the engine's peak.
// to[i] = from[2 i] for i < count, reading no further than from[limit - 1].
__attribute__((target("avx2"))) void gatherEvens(const float* from, std::int64_t limit, float* to,
                                                 std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 8 <= count && 2 * i + 16 <= limit; i += 8) {
        const __m256 a = _mm256_loadu_ps(from + 2 * i);
        const __m256 b = _mm256_loadu_ps(from + 2 * i + 8);
        // a0 a2 b0 b2 | a4 a6 b4 b6, then the 64-bit pairs in order.
        const __m256 evens = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        _mm256_storeu_ps(to + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens),
                                                                        _MM_SHUFFLE(3, 1, 2, 0))));
    }
    for (; i < count; ++i) {
        to[i] = from[2 * i];
    }
}

// One im2col row: column[ox] = row[first + stride * ox], zero outside the row's width. The
// stride-2 downsamplings spent a sixth of their time in this gather, value by value.
void gatherColumns(const float* row, std::int64_t width, std::int64_t first, std::int64_t stride,
                   float* column, std::int64_t outW) {
    // The output columns that read inside the row: lo to hi.
    const std::int64_t lo = first >= 0 ? 0 : std::min(outW, (-first + stride - 1) / stride);
    const std::int64_t hi =
        first > width - 1 ? lo : std::max(lo, std::min(outW, (width - 1 - first) / stride + 1));
    std::fill(column, column + lo, 0.0f);
    std::fill(column + hi, column + outW, 0.0f);
    const float* from = row + first + stride * lo;
    const std::int64_t count = hi - lo;
    if (stride == 1) {
        std::copy(from, from + count, column + lo);
    } else if (stride == 2 && __builtin_cpu_supports("avx2")) {
        gatherEvens(from, width - (first + stride * lo), column + lo, count);
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            column[lo + i] = from[stride * i];
        }
    }
}

// One row's values plus b, then with relu their positive part.
void finishRow(float* row, std::int64_t columns, float b, bool relu) {
    for (std::int64_t i = 0; i < columns; ++i) {
        row[i] = relu ? std::max(row[i] + b, 0.0f) : row[i] + b;
    }
}

// Rows of a product finished: row o plus bias[o] (when given), then with relu its positive part.
// Vectors of eight with AVX2: at -O2 the compiler left this loop scalar.
__attribute__((target("avx2"))) void finishRowsAvx2(float* to, std::int64_t columns,
                                                    std::int64_t rowStride, const float* bias,
                                                    std::int64_t rows, bool relu) {
    const __m256 zero = _mm256_setzero_ps();
    for (std::int64_t o = 0; o < rows; ++o) {
        float* row = to + o * rowStride;
        const float b = bias ? bias[o] : 0.0f;
        const __m256 add = _mm256_set1_ps(b);
        std::int64_t i = 0;
        for (; i + 8 <= columns; i += 8) {
            __m256 v = _mm256_add_ps(_mm256_loadu_ps(row + i), add);
            if (relu) {
                v = _mm256_max_ps(v, zero);
            }
            _mm256_storeu_ps(row + i, v);
        }
        finishRow(row + i, columns - i, b, relu);
    }
}

void finishRows(float* to, std::int64_t columns, std::int64_t rowStride, const float* bias,
                std::int64_t rows, bool relu) {
    if (!bias && !relu) {
        return;
    }
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        finishRowsAvx2(to, columns, rowStride, bias, rows, relu);
        return;
    }
    for (std::int64_t o = 0; o < rows; ++o) {
        finishRow(to + o * rowStride, columns, bias ? bias[o] : 0.0f, relu);
    }
}

struct NarrowInput {
    const float* data; // one image, NCHW
    std::int64_t ic, h, width;
    const std::int64_t* rows; // padded row -> input row
    const std::int64_t* cols; // padded column -> input column
    std::int64_t padX;
};

struct NarrowOutput {
    float* data;
    std::int64_t outH, outW;
};

template <int Outputs, int Blocks, class V>
QUILLO_VECTOR_INLINE void narrowPixels(const NarrowInput& in, const float* w, std::int64_t kh,
                                       std::int64_t kw, const float* bias, const NarrowOutput& out,
                                       std::int64_t oy, std::int64_t x) {
    using namespace vectors;
    constexpr std::int64_t lanes = lanesOf<V>;
    const std::int64_t taps = in.ic * kh * kw;
    V acc[Outputs][Blocks];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o) {
#pragma GCC unroll 8
        for (int u = 0; u < Blocks; ++u) {
            acc[o][u] = splat<V>(bias ? bias[o] : 0.0f);
        }
    }
    for (std::int64_t c = 0; c < in.ic; ++c) {
        for (std::int64_t ky = 0; ky < kh; ++ky) {
            const float* row = in.data + (c * in.h + in.rows[oy + ky]) * in.width + x - in.padX;
            const float* tap = w + (c * kh + ky) * kw;
            for (std::int64_t kx = 0; kx < kw; ++kx) {
                V v[Blocks];
#pragma GCC unroll 8
                for (int u = 0; u < Blocks; ++u) {
                    v[u] = load<V>(row + kx + lanes * u);
                }
#pragma GCC unroll 8
                for (int o = 0; o < Outputs; ++o) {
                    const V f = splat<V>(tap[o * taps + kx]);
#pragma GCC unroll 8
                    for (int u = 0; u < Blocks; ++u) {
                        acc[o][u] += f * v[u];
                    }
                }
            }
        }
    }
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o) {
#pragma GCC unroll 8
        for (int u = 0; u < Blocks; ++u) {
            store(out.data + (o * out.outH + oy) * out.outW + x + lanes * u, acc[o][u]);
        }
    }
}

// One output pixel, its columns through the map (the pad's edges).
template <int Outputs>
void narrowPixel(const NarrowInput& in, const float* w, std::int64_t kh, std::int64_t kw,
                 const float* bias, const NarrowOutput& out, std::int64_t oy, std::int64_t x) {
    const std::int64_t taps = in.ic * kh * kw;
    for (int o = 0; o < Outputs; ++o) {
        float sum = bias ? bias[o] : 0.0f;
        for (std::int64_t c = 0; c < in.ic; ++c) {
            for (std::int64_t ky = 0; ky < kh; ++ky) {
                const float* row = in.data + (c * in.h + in.rows[oy + ky]) * in.width;
                const float* tap = w + o * taps + (c * kh + ky) * kw;
                for (std::int64_t kx = 0; kx < kw; ++kx) {
                    sum += tap[kx] * row[in.cols[x + kx]];
                }
            }
        }
        out.data[(o * out.outH + oy) * out.outW + x] = sum;
    }
}

// One output row. Outputs x Blocks sums, Blocks pixel vectors and a factor fit the 16 registers.
// (Sixteen pixels a vector with AVX-512 took 1.1 times as long as eight: every one of its
// loads, a pixel further along at each tap, straddles two cache lines.)
template <int Outputs, class V>
QUILLO_VECTOR_INLINE void narrowRowOf(const NarrowInput& in, const float* w, std::int64_t kh,
                                      std::int64_t kw, const float* bias, const NarrowOutput& out,
                                      std::int64_t oy) {
    constexpr std::int64_t lanes = vectors::lanesOf<V>;
    constexpr int blocks = Outputs <= 2 ? 4 : (Outputs == 3 ? 3 : 2);
    // Vectors where every column they read is inside the input.
    const auto inside = [&](std::int64_t x, std::int64_t pixels) {
        return x >= in.padX && x + pixels <= out.outW &&
               x + pixels - 1 + kw - 1 - in.padX < in.width;
    };
    std::int64_t x = 0;
    for (; x < out.outW && !inside(x, lanes); ++x) {
        narrowPixel<Outputs>(in, w, kh, kw, bias, out, oy, x);
    }
    for (; inside(x, lanes * blocks); x += lanes * blocks) {
        narrowPixels<Outputs, blocks, V>(in, w, kh, kw, bias, out, oy, x);
    }
    for (; inside(x, lanes); x += lanes) {
        narrowPixels<Outputs, 1, V>(in, w, kh, kw, bias, out, oy, x);
    }
    // The pixels short of a vector before the right edge: one vector that ends where the last
    // one may, over some pixels already made (the same values again), instead of one by one.
    const std::int64_t last = std::min(out.outW, in.width + in.padX - kw + 1) - lanes;
    if (x > 0 && last > x - lanes && last < x && inside(last, lanes)) {
        narrowPixels<Outputs, 1, V>(in, w, kh, kw, bias, out, oy, last);
        x = last + lanes;
    }
    for (; x < out.outW; ++x) {
        narrowPixel<Outputs>(in, w, kh, kw, bias, out, oy, x);
    }
}

template <int Outputs>
__attribute__((target("avx2,fma"))) void
narrowRow(const NarrowInput& in, const float* w, std::int64_t kh, std::int64_t kw,
          const float* bias, const NarrowOutput& out, std::int64_t oy) {
    narrowRowOf<Outputs, vectors::v8>(in, w, kh, kw, bias, out, oy);
}

using NarrowRow = void (*)(const NarrowInput&, const float*, std::int64_t, std::int64_t,
                           const float*, const NarrowOutput&, std::int64_t);

NarrowRow narrowKernel(std::int64_t outputs) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (!avx2) {
        return nullptr;
    }
    switch (outputs) {
    case 1:
        return &narrowRow<1>;
    case 2:
        return &narrowRow<2>;
    case 3:
        return &narrowRow<3>;
    case 4:
        return &narrowRow<4>;
    default:
        return nullptr;
    }
}

// Where each padded row or column comes from, reflected at the edges.
std::vector<std::int64_t> reflected(std::int64_t size, std::int64_t pad) {
    std::vector<std::int64_t> map(std::size_t(size + 2 * pad));
    for (std::int64_t i = 0; i < size + 2 * pad; ++i) {
        const std::int64_t at = i - pad;
        map[std::size_t(i)] = at < 0 ? -at : (at >= size ? 2 * size - 2 - at : at);
    }
    return map;
}

// The narrow kernel on an input reflect-padded by (padY, padX), or (0, 0) for none.
at::Tensor narrowConvolution(NarrowRow narrow, const at::Tensor& x, const at::Tensor& w,
                             const float* add, std::int64_t padY, std::int64_t padX) {
    const std::int64_t n = x.size(0), ic = x.size(1), h = x.size(2), width = x.size(3);
    const std::int64_t oc = w.size(0), kh = w.size(2), kw = w.size(3);
    const std::int64_t outH = h + 2 * padY - kh + 1, outW = width + 2 * padX - kw + 1;
    at::Tensor out = at::empty({n, oc, outH, outW}, x.options());
    const auto rows = reflected(h, padY);
    const auto cols = reflected(width, padX);
    at::parallel_for(0, n * outH, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t index = begin; index < end; ++index) {
            const std::int64_t image = index / outH;
            const NarrowInput in{x.data_ptr<float>() + image * ic * h * width,
                                 ic,
                                 h,
                                 width,
                                 rows.data(),
                                 cols.data(),
                                 padX};
            const NarrowOutput to{out.data_ptr<float>() + image * oc * outH * outW, outH, outW};
            narrow(in, w.data_ptr<float>(), kh, kw, add, to, index % outH);
        }
    });
    return out;
}

} // namespace

const char* opName() {
    return "quillo::gemm_conv2d";
}

namespace {

// The convolution, and with relu its positive part: made in the pass that adds the bias while
// the rows are in cache, where it was a pass of its own over the output after each of the
// Fourier units' 1 x 1 convolutions.
at::Tensor convolve(const at::Tensor& input, const at::Tensor& weight,
                    const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                    at::IntArrayRef padding, bool relu) {
    const auto positive = [relu](at::Tensor out) { return relu ? at::relu_(out) : out; };
    const bool fits = input.dim() == 4 && weight.dim() == 4 && stride.size() == 2 &&
                      padding.size() == 2 && input.scalar_type() == at::kFloat &&
                      weight.scalar_type() == at::kFloat && input.size(1) == weight.size(1) &&
                      input.device().is_cpu() && !input.requires_grad() &&
                      !weight.requires_grad() && stride[0] > 0 && stride[1] > 0;
    if (!fits) {
        return positive(at::conv2d(input, weight, bias, stride, padding));
    }
    const at::Tensor x = input.contiguous();
    const at::Tensor w = weight.contiguous();
    const std::int64_t n = x.size(0), ic = x.size(1), h = x.size(2), width = x.size(3);
    const std::int64_t oc = w.size(0), kh = w.size(2), kw = w.size(3);
    const std::int64_t sh = stride[0], sw = stride[1], ph = padding[0], pw = padding[1];
    const std::int64_t outH = (h + 2 * ph - kh) / sh + 1, outW = (width + 2 * pw - kw) / sw + 1;
    TORCH_CHECK(h + 2 * ph >= kh && width + 2 * pw >= kw,
                "The input is smaller than the convolution's kernel.");
    at::Tensor out = at::empty({n, oc, outH, outW}, x.options());
    if (out.numel() == 0) {
        return out;
    }
    at::Tensor b;
    if (bias && bias->defined()) {
        b = bias->to(at::kFloat).contiguous();
    }
    const float* weights = w.data_ptr<float>();
    const float* add = b.defined() ? b.data_ptr<float>() : nullptr;
    float* result = out.data_ptr<float>();
    const auto addBias = [&](float* to, std::int64_t columns, std::int64_t rowStride,
                             std::int64_t firstChannel, std::int64_t rows) {
        finishRows(to, columns, rowStride, add ? add + firstChannel : nullptr, rows, relu);
    };
    const NarrowRow narrow = sh == 1 && sw == 1 && ph == 0 && pw == 0 ? narrowKernel(oc) : nullptr;
    if (!narrow && oc <= 4 && kh * kw > 1 && sh == 1 && sw == 1 && ph == 0 && pw == 0) {
        // Without AVX2 oneDNN's direct kernel is the faster of the two left.
        return positive(at::conv2d(input, weight, bias, stride, padding));
    }
    if (narrow && kh * kw > 1) {
        return positive(narrowConvolution(narrow, x, w, add, 0, 0));
    }
    if (kh == 1 && kw == 1 && sh == 1 && sw == 1 && ph == 0 && pw == 0) {
        // The input's planes are the columns already: no im2col. Blocks of pixels and of output
        // channels, several for each thread even for the Fourier units' 100 x 51 spectra.
        const std::int64_t pixels = h * width, block = 256, channels = 64;
        const std::int64_t pixelBlocks = (pixels + block - 1) / block;
        const std::int64_t channelBlocks = (oc + channels - 1) / channels;
        const float* in = x.data_ptr<float>();
        at::parallel_for(
            0, n * pixelBlocks * channelBlocks, 1, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t index = begin; index < end; ++index) {
                    const std::int64_t image = index / (pixelBlocks * channelBlocks);
                    const std::int64_t rest = index % (pixelBlocks * channelBlocks);
                    const std::int64_t first = (rest / channelBlocks) * block;
                    const std::int64_t firstChannel = (rest % channelBlocks) * channels;
                    const std::int64_t count = std::min(block, pixels - first);
                    const std::int64_t rows = std::min(channels, oc - firstChannel);
                    float* to = result + (image * oc + firstChannel) * pixels + first;
                    dnnl::sgemm('N', 'N', rows, count, ic, 1.0f, weights + firstChannel * ic, ic,
                                in + image * ic * pixels + first, pixels, 0.0f, to, pixels);
                    addBias(to, count, pixels, firstChannel, rows);
                }
            });
        return out;
    }
    const std::int64_t k = ic * kh * kw;
    const float* in = x.data_ptr<float>();
    at::parallel_for(0, n * outH, 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> columns;
        columns.resize(std::size_t(k * outW));
        for (std::int64_t index = begin; index < end; ++index) {
            const std::int64_t image = index / outH, oy = index % outH;
            float* column = columns.data();
            for (std::int64_t c = 0; c < ic; ++c) {
                const float* plane = in + (image * ic + c) * h * width;
                for (std::int64_t ky = 0; ky < kh; ++ky) {
                    const std::int64_t iy = oy * sh - ph + ky;
                    for (std::int64_t kx = 0; kx < kw; ++kx, column += outW) {
                        if (iy < 0 || iy >= h) {
                            std::fill(column, column + outW, 0.0f);
                            continue;
                        }
                        gatherColumns(plane + iy * width, width, kx - pw, sw, column, outW);
                    }
                }
            }
            float* to = result + image * oc * outH * outW + oy * outW;
            // Inside the parallel region oneDNN's sgemm runs on the calling thread.
            dnnl::sgemm('N', 'N', oc, outW, k, 1.0f, weights, k, columns.data(), outW, 0.0f, to,
                        outH * outW);
            addBias(to, outW, outH * outW, 0, oc);
        }
    });
    return out;
}

} // namespace

at::Tensor conv2d(const at::Tensor& input, const at::Tensor& weight,
                  const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                  at::IntArrayRef padding) {
    return convolve(input, weight, bias, stride, padding, false);
}

const char* reluOpName() {
    return "quillo::gemm_conv2d_relu";
}

at::Tensor conv2dRelu(const at::Tensor& input, const at::Tensor& weight,
                      const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                      at::IntArrayRef padding) {
    return convolve(input, weight, bias, stride, padding, true);
}

const char* reflectOpName() {
    return "quillo::gemm_conv2d_reflect";
}

at::Tensor conv2dReflect(const at::Tensor& input, const at::Tensor& weight,
                         const c10::optional<at::Tensor>& bias, at::IntArrayRef padding) {
    const NarrowRow narrow = weight.dim() == 4 ? narrowKernel(weight.size(0)) : nullptr;
    const bool fits = narrow && input.dim() == 4 && padding.size() == 2 &&
                      input.scalar_type() == at::kFloat && weight.scalar_type() == at::kFloat &&
                      input.size(1) == weight.size(1) && input.device().is_cpu() &&
                      padding[0] >= 0 && padding[1] >= 0 && padding[0] < input.size(2) &&
                      padding[1] < input.size(3) &&
                      input.size(2) + 2 * padding[0] >= weight.size(2) &&
                      input.size(3) + 2 * padding[1] >= weight.size(3);
    if (!fits) {
        const at::Tensor padded =
            at::reflection_pad2d(input, {padding[1], padding[1], padding[0], padding[0]});
        return GemmConvolution::conv2d(padded, weight, bias, {1, 1}, {0, 0});
    }
    at::Tensor b;
    if (bias && bias->defined()) {
        b = bias->to(at::kFloat).contiguous();
    }
    return narrowConvolution(narrow, input.contiguous(), weight.contiguous(),
                             b.defined() ? b.data_ptr<float>() : nullptr, padding[0], padding[1]);
}

} // namespace quillo::GemmConvolution

TORCH_LIBRARY_FRAGMENT(quillo, m) {
    m.def("gemm_conv2d(Tensor input, Tensor weight, Tensor? bias, int[] stride, int[] padding) -> "
          "Tensor",
          &quillo::GemmConvolution::conv2d);
    m.def("gemm_conv2d_relu(Tensor input, Tensor weight, Tensor? bias, int[] stride, int[] "
          "padding) -> Tensor",
          &quillo::GemmConvolution::conv2dRelu);
    m.def("gemm_conv2d_reflect(Tensor input, Tensor weight, Tensor? bias, int[] padding) -> Tensor",
          &quillo::GemmConvolution::conv2dReflect);
}
