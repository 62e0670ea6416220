// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/WinogradKernel.h"

#include "engine/process/OneDnn.h"
#include "engine/process/ParallelPieces.h"
#include "engine/process/Vectors.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <cstdlib>
#include <immintrin.h>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace quillo::WinogradKernel {

namespace {

constexpr std::int64_t lanes = 8;

// F(4 x 4, 3 x 3) on the points 0, 1, -1, 1/2, -2 and infinity. The usual 0, 1, -1, 2, -2 have
// coefficients up to 5 in B and 8 in A, and their rounding moved a LaMa-sized model's output
// by up to 1.5e-4; these halve the error of each convolution (in a float32 simulation of
// 384-channel products, 6.5e-6 against 1.0e-5 on average), the best of the small rationals
// tried. The tile of a kernel g is G g G^T, of an input tile d B^T d B, and the output A^T m A.
constexpr double G[6][3] = {{1, 0, 0},
                            {1.0 / 3, 1.0 / 3, 1.0 / 3},
                            {-1.0 / 3, 1.0 / 3, -1.0 / 3},
                            {-16.0 / 15, -8.0 / 15, -4.0 / 15},
                            {1.0 / 15, -2.0 / 15, 4.0 / 15},
                            {0, 0, 1}};
constexpr float BT[6][6] = {{1, -1.5f, -2, 1.5f, 1, 0}, {0, -1, 0.5f, 2.5f, 1, 0},
                            {0, 1, -2.5f, 0.5f, 1, 0},  {0, -2, -1, 2, 1, 0},
                            {0, 0.5f, -1, -0.5f, 1, 0}, {0, 1, -1.5f, -2, 1.5f, 1}};
constexpr float AT[4][6] = {
    {1, 1, 1, 1, 1, 0}, {0, 1, -1, 0.5f, -2, 0}, {0, 1, 1, 0.25f, 4, 0}, {0, 1, -1, 0.125f, -8, 1}};

// The transforms are written once on GCC's vector types (Vectors.h), for eight channels at a
// time (AVX2) and sixteen (AVX-512): the bodies take no target of their own and are inlined
// into the functions below that name one, which is where their instructions are chosen.
using namespace vectors;

// out = matrix x, for a constant matrix: its zeros and ones cost nothing once unrolled.
template <int Rows, class V>
QUILLO_VECTOR_INLINE void apply(const float (&matrix)[Rows][6], const V x[6], V out[Rows]) {
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        V sum = V{};
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i) {
            const float f = matrix[r][i];
            if (f == 1.0f) {
                sum += x[i];
            } else if (f == -1.0f) {
                sum -= x[i];
            } else if (f != 0.0f) {
                sum += splat<V>(f) * x[i];
            }
        }
        out[r] = sum;
    }
}

// Eight rows of eight floats, transposed in place.
QUILLO_VECTOR_INLINE void transpose8(v8 r[8]) {
    v8 t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Eight of a vector's laneCount, from lane 8 h.
template <class V> QUILLO_VECTOR_INLINE v8 eightOf(V v, int h) {
    if constexpr (lanesOf<V> == 8) {
        return v;
    } else {
        return h == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7)
                      : __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// Where each padded row or column of the input comes from: an index, or -1 for a zero. Past
// the padded extent (the last tiles' spare outputs) zeros too.
std::vector<std::int64_t> sources(std::int64_t size, std::int64_t padding, bool reflect,
                                  std::int64_t count) {
    std::vector<std::int64_t> map(std::size_t(count), -1);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = i - padding;
        if (at >= 0 && at < size) {
            map[std::size_t(i)] = at;
        } else if (reflect && at == -1) {
            map[std::size_t(i)] = 1;
        } else if (reflect && at == size) {
            map[std::size_t(i)] = size - 2;
        }
    }
    return map;
}

struct Shape {
    std::int64_t ic, oc, h, w, outH, outW, tilesY, tilesX, tiles;
};

// Where the input is: NCHW planes of any channel and row stride.
struct Planes {
    const float* data;
    std::int64_t channelStride, rowStride;
};

// Where a run of tiles' transforms are kept: tile `first + j` at j * channels floats from `at`,
// the 36 values of a tile `abStride` floats apart.
struct TileBuffer {
    float* at;
    std::int64_t first, abStride;
};

// The input tiles tx0 to tx1 of tile row ty, for the lanes of V from channel g * laneCount -> V.
// The six input rows are first gathered into `strip` with those channels innermost (padding
// included), so that a load takes a pixel's channels; the input is read once, from its own
// layout.
template <class V>
QUILLO_VECTOR_INLINE void inputTilesOf(const Planes& in, const Shape& s, const std::int64_t* rows,
                                       const std::int64_t* allCols, const TileBuffer& v,
                                       std::int64_t ty, std::int64_t tx0, std::int64_t tx1,
                                       std::int64_t g, float* strip) {
    constexpr std::int64_t laneCount = lanesOf<V>;
    const std::int64_t width = (tx1 - tx0) * 4 + 2;
    const std::int64_t* cols = allCols + tx0 * 4;
#pragma GCC unroll 8
    for (int i = 0; i < 6; ++i) {
        float* to = strip + i * width * laneCount;
        const std::int64_t r = rows[ty * 4 + i];
        if (r < 0) {
            std::memset(to, 0, std::size_t(width * laneCount) * sizeof(float));
            continue;
        }
        const float* from[laneCount];
#pragma GCC unroll 16
        for (std::int64_t k = 0; k < laneCount; ++k) {
            from[k] = in.data + (g * laneCount + k) * in.channelStride + r * in.rowStride;
        }
        std::int64_t x = 0;
        while (x < width) {
            const std::int64_t c = cols[x];
            if (c >= 0 && x + 8 <= width && cols[x + 7] == c + 7) {
                // Eight pixels of eight channels at a time.
#pragma GCC unroll 2
                for (std::int64_t h = 0; h < laneCount / 8; ++h) {
                    v8 block[8];
#pragma GCC unroll 8
                    for (std::int64_t k = 0; k < 8; ++k) {
                        block[k] = load<v8>(from[h * 8 + k] + c);
                    }
                    transpose8(block);
#pragma GCC unroll 8
                    for (std::int64_t l = 0; l < 8; ++l) {
                        store(to + (x + l) * laneCount + h * 8, block[l]);
                    }
                }
                x += 8;
                continue;
            }
#pragma GCC unroll 16
            for (std::int64_t k = 0; k < laneCount; ++k) {
                to[x * laneCount + k] = c >= 0 ? from[k][c] : 0.0f;
            }
            ++x;
        }
    }
    const std::int64_t abStride = v.abStride;
    for (std::int64_t tx = tx0; tx < tx1; ++tx) {
        V rowsT[6][6];
// Down the columns (B^T d), then along the rows.
#pragma GCC unroll 8
        for (int j = 0; j < 6; ++j) {
            V column[6], out[6];
#pragma GCC unroll 8
            for (int i = 0; i < 6; ++i) {
                column[i] = load<V>(strip + (i * width + (tx - tx0) * 4 + j) * laneCount);
            }
            apply<6>(BT, column, out);
#pragma GCC unroll 8
            for (int a = 0; a < 6; ++a) {
                rowsT[a][j] = out[a];
            }
        }
        float* to = v.at + (ty * s.tilesX + tx - v.first) * s.ic + g * laneCount;
#pragma GCC unroll 8
        for (int a = 0; a < 6; ++a) {
            V out[6];
            apply<6>(BT, rowsT[a], out);
#pragma GCC unroll 8
            for (int b = 0; b < 6; ++b) {
                store(to + (a * 6 + b) * abStride, out[b]);
            }
        }
    }
}

// What the output transform adds to each value, and whether it then keeps only positive values:
// the bias, and the sum and the ReLU that follow the Fourier blocks' convolutions, made while
// each value is in a register instead of in passes of their own.
struct Epilogue {
    const float* bias = nullptr;
    const float* addend = nullptr; // NCHW as the output
    bool relu = false;
    const float* residual = nullptr; // NCHW as the output, added last
};

// M -> NCHW output (A^T m A), with the epilogue, for tiles begin to end and the output channels
// of groups g0 to g1 of V's lanes.
template <class V>
QUILLO_VECTOR_INLINE void outputTilesOf(const TileBuffer& m, const Shape& s, const Epilogue& after,
                                        float* out, std::int64_t begin, std::int64_t end,
                                        std::int64_t g0, std::int64_t g1) {
    constexpr std::int64_t laneCount = lanesOf<V>;
    const float* bias = after.bias;
    const std::int64_t abStride = m.abStride;
    const std::int64_t plane = s.outH * s.outW;
    for (std::int64_t t = begin; t < end; ++t) {
        const std::int64_t ty = t / s.tilesX, tx = t % s.tilesX;
        const std::int64_t y0 = ty * 4, x0 = tx * 4;
        const int rows = int(std::min<std::int64_t>(4, s.outH - y0));
        const int cols = int(std::min<std::int64_t>(4, s.outW - x0));
        for (std::int64_t g = g0; g < g1; ++g) {
            const float* from = m.at + (t - m.first) * s.oc + g * laneCount;
            V half[4][6];
#pragma GCC unroll 8
            for (int b = 0; b < 6; ++b) {
                V column[6], y[4];
#pragma GCC unroll 8
                for (int a = 0; a < 6; ++a) {
                    column[a] = load<V>(from + (a * 6 + b) * abStride);
                }
                apply<4>(AT, column, y);
#pragma GCC unroll 8
                for (int r = 0; r < 4; ++r) {
                    half[r][b] = y[r];
                }
            }
            const V add = bias ? load<V>(bias + g * laneCount) : V{};
            float* to = out + g * laneCount * plane + y0 * s.outW + x0;
            alignas(64) float tile[4][4][laneCount];
#pragma GCC unroll 8
            for (int r = 0; r < 4; ++r) {
                V y[4];
                apply<4>(AT, half[r], y);
#pragma GCC unroll 8
                for (int c = 0; c < 4; ++c) {
                    y[c] += add;
                }
                if (cols == 4 && r < rows) {
                    const std::int64_t offset = (to - out) + r * s.outW;
#pragma GCC unroll 2
                    for (int h = 0; h < int(laneCount / 8); ++h) {
                        // Four pixels of eight channels -> four floats in each channel's row.
                        const v8 q[4] = {eightOf(y[0], h), eightOf(y[1], h), eightOf(y[2], h),
                                         eightOf(y[3], h)};
                        const v8 t0 = __builtin_shufflevector(q[0], q[1], 0, 8, 1, 9, 4, 12, 5, 13);
                        const v8 t1 =
                            __builtin_shufflevector(q[0], q[1], 2, 10, 3, 11, 6, 14, 7, 15);
                        const v8 t2 = __builtin_shufflevector(q[2], q[3], 0, 8, 1, 9, 4, 12, 5, 13);
                        const v8 t3 =
                            __builtin_shufflevector(q[2], q[3], 2, 10, 3, 11, 6, 14, 7, 15);
                        const v8 u[4] = {
                            __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                            __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                            __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                            __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
                        float* row = out + offset + h * 8 * plane;
                        const std::int64_t at = offset + h * 8 * plane;
#pragma GCC unroll 8
                        for (int k = 0; k < 4; ++k) {
                            v4 low = __builtin_shufflevector(u[k], u[k], 0, 1, 2, 3);
                            v4 high = __builtin_shufflevector(u[k], u[k], 4, 5, 6, 7);
                            if (after.addend) {
                                low += load<v4>(after.addend + at + k * plane);
                                high += load<v4>(after.addend + at + (k + 4) * plane);
                            }
                            if (after.relu) {
                                low = positive(low);
                                high = positive(high);
                            }
                            if (after.residual) {
                                low += load<v4>(after.residual + at + k * plane);
                                high += load<v4>(after.residual + at + (k + 4) * plane);
                            }
                            store(row + k * plane, low);
                            store(row + (k + 4) * plane, high);
                        }
                    }
                    continue;
                }
#pragma GCC unroll 8
                for (int c = 0; c < 4; ++c) {
                    store(tile[r][c], y[c]);
                }
            }
            if (cols == 4) {
                continue;
            }
            for (std::int64_t k = 0; k < laneCount; ++k) {
                for (int r = 0; r < rows; ++r) {
                    const std::int64_t offset = (to - out) + k * plane + r * s.outW;
                    for (int c = 0; c < cols; ++c) {
                        float value = tile[r][c][k];
                        if (after.addend) {
                            value += after.addend[offset + c];
                        }
                        value = after.relu ? std::max(value, 0.0f) : value;
                        out[offset + c] =
                            after.residual ? value + after.residual[offset + c] : value;
                    }
                }
            }
        }
    }
}

// Each body with its instruction set. (The lambdas only call these: a lambda does not take
// its function's target.)
__attribute__((target("avx2,fma"))) void
inputTiles8(const Planes& in, const Shape& s, const std::int64_t* rows, const std::int64_t* cols,
            const TileBuffer& v, std::int64_t ty, std::int64_t tx0, std::int64_t tx1,
            std::int64_t g, float* strip) {
    inputTilesOf<v8>(in, s, rows, cols, v, ty, tx0, tx1, g, strip);
}

__attribute__((target("avx512f,avx2,fma"))) void
inputTiles16(const Planes& in, const Shape& s, const std::int64_t* rows, const std::int64_t* cols,
             const TileBuffer& v, std::int64_t ty, std::int64_t tx0, std::int64_t tx1,
             std::int64_t g, float* strip) {
    inputTilesOf<v16>(in, s, rows, cols, v, ty, tx0, tx1, g, strip);
}

__attribute__((target("avx2,fma"))) void outputTiles8(const TileBuffer& m, const Shape& s,
                                                      const Epilogue& after, float* out,
                                                      std::int64_t begin, std::int64_t end,
                                                      std::int64_t g0, std::int64_t g1) {
    outputTilesOf<v8>(m, s, after, out, begin, end, g0, g1);
}

__attribute__((target("avx512f,avx2,fma"))) void outputTiles16(const TileBuffer& m, const Shape& s,
                                                               const Epilogue& after, float* out,
                                                               std::int64_t begin, std::int64_t end,
                                                               std::int64_t g0, std::int64_t g1) {
    outputTilesOf<v16>(m, s, after, out, begin, end, g0, g1);
}

// The weights' tiles hold each of the 36 [ic x oc] matrices as panels of `panel` output
// channels (the last one 8 wide when oc is an odd multiple of 8), each panel ic rows of its
// width: a product reads a panel's rows one after the other.
constexpr std::int64_t panel = 16;

std::int64_t tileIndex(std::int64_t ab, std::int64_t i, std::int64_t o, std::int64_t ic,
                       std::int64_t oc) {
    const std::int64_t first = o / panel * panel;
    const std::int64_t width = std::min(panel, oc - first);
    return ab * ic * oc + first * ic + i * width + (o - first);
}

// C [R x Width] = V [R x ic] U [ic x Width]: R tiles' transformed values (rows ic apart) by one
// panel of the weights' tiles, the sums in registers all along ic.
template <int R, int Width>
__attribute__((target("avx2,fma"))) void product(const float* v, std::int64_t ic, const float* u,
                                                 float* c, std::int64_t ldc) {
    constexpr int vectors = Width / int(lanes);
    __m256 sum[R][vectors];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
        for (int j = 0; j < vectors; ++j) {
            sum[r][j] = _mm256_setzero_ps();
        }
    }
    for (std::int64_t k = 0; k < ic; ++k) {
        __m256 w[vectors];
#pragma GCC unroll 2
        for (int j = 0; j < vectors; ++j) {
            w[j] = _mm256_loadu_ps(u + k * Width + j * lanes);
        }
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256 x = _mm256_broadcast_ss(v + r * ic + k);
#pragma GCC unroll 2
            for (int j = 0; j < vectors; ++j) {
                sum[r][j] = _mm256_fmadd_ps(x, w[j], sum[r][j]);
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
        for (int j = 0; j < vectors; ++j) {
            _mm256_storeu_ps(c + r * ldc + j * lanes, sum[r][j]);
        }
    }
}

// f(std::integral_constant<int, R>) for R = rows, 1 to 6: a product kernel of that many rows.
template <typename F> void withRows(int rows, F&& f) {
    switch (rows) {
    case 1:
        return f(std::integral_constant<int, 1>());
    case 2:
        return f(std::integral_constant<int, 2>());
    case 3:
        return f(std::integral_constant<int, 3>());
    case 4:
        return f(std::integral_constant<int, 4>());
    case 5:
        return f(std::integral_constant<int, 5>());
    default:
        return f(std::integral_constant<int, 6>());
    }
}

template <int Width>
void productRows(int rows, const float* v, std::int64_t ic, const float* u, float* c,
                 std::int64_t ldc) {
    withRows(rows, [&](auto r) { product<decltype(r)::value, Width>(v, ic, u, c, ldc); });
}

// With AVX-512: C [R x 16 Panels] = V [R x ic] by Panels consecutive full panels, whose rows
// are 16 ic floats apart (a panel is ic rows of 16). Six rows by two panels keep twelve sums in
// flight, as the AVX2 kernel does, each of them twice as wide.
template <int R, int Panels>
__attribute__((target("avx512f"))) void wideProduct(const float* v, std::int64_t ic, const float* u,
                                                    float* c, std::int64_t ldc) {
    __m512 sum[R][Panels];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
        for (int j = 0; j < Panels; ++j) {
            sum[r][j] = _mm512_setzero_ps();
        }
    }
    for (std::int64_t k = 0; k < ic; ++k) {
        __m512 w[Panels];
#pragma GCC unroll 2
        for (int j = 0; j < Panels; ++j) {
            w[j] = _mm512_loadu_ps(u + j * panel * ic + k * panel);
        }
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(v[r * ic + k]);
#pragma GCC unroll 2
            for (int j = 0; j < Panels; ++j) {
                sum[r][j] = _mm512_fmadd_ps(x, w[j], sum[r][j]);
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
        for (int j = 0; j < Panels; ++j) {
            _mm512_storeu_ps(c + r * ldc + j * panel, sum[r][j]);
        }
    }
}

template <int Panels>
void wideProductRows(int rows, const float* v, std::int64_t ic, const float* u, float* c,
                     std::int64_t ldc) {
    withRows(rows, [&](auto r) { wideProduct<decltype(r)::value, Panels>(v, ic, u, c, ldc); });
}

bool hasAvx512() {
    // QUILLO_WINOGRAD_AVX512=0 measures the AVX2 products on the same CPU.
    static const bool has = [] {
        const char* setting = std::getenv("QUILLO_WINOGRAD_AVX512");
        return __builtin_cpu_supports("avx512f") && !(setting && std::string(setting) == "0");
    }();
    return has;
}

// The 36 products M[ab] = V[ab] U[ab] of `count` tiles (V [36][count][ic] -> M [36][count][oc]),
// six tiles at a time against each panel (two with AVX-512) while U[ab] is in the second-level
// cache.
void multiply(const float* v, const float* u, const Shape& s, std::int64_t count, float* m) {
    const bool wide = hasAvx512();
    for (std::int64_t ab = 0; ab < 36; ++ab) {
        const float* vab = v + ab * count * s.ic;
        const float* uab = u + ab * s.ic * s.oc;
        float* mab = m + ab * count * s.oc;
        for (std::int64_t t = 0; t < count; t += 6) {
            const int rows = int(std::min<std::int64_t>(6, count - t));
            for (std::int64_t o = 0; o < s.oc;) {
                const float* up = uab + o * s.ic;
                float* to = mab + t * s.oc + o;
                if (wide && s.oc - o >= 2 * panel) {
                    wideProductRows<2>(rows, vab + t * s.ic, s.ic, up, to, s.oc);
                    o += 2 * panel;
                } else if (wide && s.oc - o >= panel) {
                    wideProductRows<1>(rows, vab + t * s.ic, s.ic, up, to, s.oc);
                    o += panel;
                } else if (s.oc - o >= panel) {
                    productRows<panel>(rows, vab + t * s.ic, s.ic, up, to, s.oc);
                    o += panel;
                } else {
                    productRows<lanes>(rows, vab + t * s.ic, s.ic, up, to, s.oc);
                    o += lanes;
                }
            }
        }
    }
}

// The threads' transformed tiles and products, kept from call to call (under OneDnn::mutex()):
// from the allocator each new size would be fresh pages again.
at::Tensor& keptBuffer() {
    static at::Tensor buffer;
    return buffer;
}

float* kept(std::size_t bytes) {
    return static_cast<float*>(OneDnn::buffer(keptBuffer(), bytes));
}

} // namespace

void releaseBuffers() {
    const std::lock_guard<std::mutex> lock(OneDnn::mutex());
    keptBuffer() = at::Tensor();
}

bool available() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

bool fits(const at::Tensor& weight) {
    return weight.dim() == 4 && weight.scalar_type() == at::kFloat && weight.size(2) == 3 &&
           weight.size(3) == 3 && weight.size(0) % lanes == 0 && weight.size(1) % lanes == 0 &&
           weight.size(0) > 0 && weight.size(1) > 0;
}

at::Tensor tile(const at::Tensor& weight) {
    TORCH_CHECK(fits(weight), "Winograd tiles need a float [out, in, 3, 3] weight with channels "
                              "in multiples of 8.");
    const at::Tensor g = weight.contiguous();
    const std::int64_t oc = g.size(0), ic = g.size(1);
    at::Tensor tiles = at::empty({36, ic, oc}, g.options());
    const float* k = g.data_ptr<float>();
    float* u = tiles.data_ptr<float>();
    at::parallel_for(0, oc * ic, 64, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t index = begin; index < end; ++index) {
            // Output channels innermost, as the tiles are written.
            const std::int64_t i = index / oc, o = index % oc;
            const float* taps = k + (o * ic + i) * 9;
            double gg[6][3];
            for (int a = 0; a < 6; ++a) {
                for (int c = 0; c < 3; ++c) {
                    gg[a][c] = G[a][0] * taps[c] + G[a][1] * taps[3 + c] + G[a][2] * taps[6 + c];
                }
            }
            for (int a = 0; a < 6; ++a) {
                for (int b = 0; b < 6; ++b) {
                    const double value =
                        gg[a][0] * G[b][0] + gg[a][1] * G[b][1] + gg[a][2] * G[b][2];
                    u[tileIndex(a * 6 + b, i, o, ic, oc)] = float(value);
                }
            }
        }
    });
    return tiles;
}

at::Tensor convolve(const at::Tensor& input, const at::Tensor& tiles,
                    const c10::optional<at::Tensor>& bias, at::IntArrayRef padding, bool reflectPad,
                    const at::Tensor& addend, bool relu, const at::Tensor& residual) {
    TORCH_CHECK(available(), "This CPU has no AVX2 for the Winograd convolution.");
    TORCH_CHECK(tiles.dim() == 3 && tiles.size(0) == 36 && tiles.is_contiguous() &&
                    tiles.scalar_type() == at::kFloat,
                "Winograd tiles are a contiguous float [36, in, out] tensor.");
    TORCH_CHECK(input.dim() == 4 && input.scalar_type() == at::kFloat &&
                    input.size(1) == tiles.size(1),
                "The input has ", input.dim() == 4 ? input.size(1) : -1,
                " channels; the weights want ", tiles.size(1), ".");
    TORCH_CHECK(padding.size() == 2 && padding[0] >= 0 && padding[1] >= 0 &&
                    (!reflectPad || (padding[0] == 0 && padding[1] == 0)),
                "Unsupported padding for the Winograd convolution.");
    const std::int64_t pad = reflectPad ? 1 : 0;
    Shape s{};
    s.ic = tiles.size(1);
    s.oc = tiles.size(2);
    s.h = input.size(2);
    s.w = input.size(3);
    TORCH_CHECK(!reflectPad || (s.h >= 2 && s.w >= 2),
                "A reflect pad needs at least two rows and columns.");
    const std::int64_t padY = pad + padding[0], padX = pad + padding[1];
    s.outH = s.h + 2 * padY - 2;
    s.outW = s.w + 2 * padX - 2;
    TORCH_CHECK(s.outH > 0 && s.outW > 0, "The input is smaller than the 3 x 3 kernel.");
    const std::int64_t batch = input.size(0);
    at::Tensor out = at::empty({batch, s.oc, s.outH, s.outW}, input.options());
    // An addend of the output's size is added in the output transform; one that broadcasts
    // (no model here has one) afterwards.
    const bool addLater = addend.defined() && addend.sizes() != out.sizes();
    at::Tensor fusedAddend;
    if (addend.defined() && !addLater) {
        fusedAddend = addend.to(at::kFloat).contiguous();
    }
    const bool residualLater = residual.defined() && (addLater || residual.sizes() != out.sizes());
    at::Tensor fusedResidual;
    if (residual.defined() && !residualLater) {
        fusedResidual = residual.to(at::kFloat).contiguous();
    }
    const auto finish = [&](at::Tensor result) {
        if (addLater) {
            result = at::add(result, addend);
            result = relu ? at::relu(result) : result;
        }
        return residualLater ? at::add(result, residual) : result;
    };
    if (batch == 0) {
        return finish(out);
    }
    s.tilesY = (s.outH + 3) / 4;
    s.tilesX = (s.outW + 3) / 4;
    s.tiles = s.tilesY * s.tilesX;
    const auto rows = sources(s.h, padY, reflectPad, s.tilesY * 4 + 2);
    const auto cols = sources(s.w, padX, reflectPad, s.tilesX * 4 + 2);
    at::Tensor b;
    if (bias && bias->defined()) {
        TORCH_CHECK(bias->numel() == s.oc, "The bias has ", bias->numel(), " values for ", s.oc,
                    " output channels.");
        b = bias->to(at::kFloat).contiguous();
    }
    // Rows of contiguous pixels, as the strips read them.
    const at::Tensor x = input.stride(3) == 1 ? input : input.contiguous();
    Epilogue after;
    after.bias = b.defined() ? b.data_ptr<float>() : nullptr;
    after.relu = relu && !addLater;
    // Each thread takes runs of `run` tiles through all three steps, its transformed tiles and
    // their products in its own cache: whole-image buffers of them (tens of megabytes) went
    // through memory twice, and the threads waited for each other at the end of each step. Runs
    // of 12 tiles (two passes of the six-row product) measured best at 2 and at 15 threads; 20
    // or more took 10-25 % longer, the transforms no longer fitting the second-level cache.
    const std::int64_t threads = std::max(1, at::get_num_threads());
    const std::int64_t run = 12;
    const std::int64_t vFloats = 36 * run * s.ic, mFloats = 36 * run * s.oc;
    const bool wide = hasAvx512();
    const std::int64_t stripFloats = 6 * (std::min(run, s.tilesX) * 4 + 2) * (wide ? 16 : 8);
    const std::int64_t scratch = vFloats + mFloats + stripFloats;
    const std::lock_guard<std::mutex> lock(OneDnn::mutex());
    float* buffers = kept(std::size_t(threads * scratch) * sizeof(float));
    const float* u = tiles.data_ptr<float>();
    // Sixteen channels at a time with AVX-512, then the eight left where there are.
    const std::int64_t wideIn = wide ? s.ic / 16 : 0, wideOut = wide ? s.oc / 16 : 0;
    for (std::int64_t n = 0; n < batch; ++n) {
        const Planes planes{x.data_ptr<float>() + n * x.stride(0), x.stride(1), x.stride(2)};
        const std::int64_t image = n * s.oc * s.outH * s.outW;
        after.addend = fusedAddend.defined() ? fusedAddend.data_ptr<float>() + image : nullptr;
        after.residual =
            fusedResidual.defined() ? fusedResidual.data_ptr<float>() + image : nullptr;
        float* to = out.data_ptr<float>() + image;
        parallelPieces(s.tiles, run, [&](std::int64_t begin, std::int64_t end) {
            float* mine =
                buffers + std::min<std::int64_t>(at::get_thread_num(), threads - 1) * scratch;
            const std::int64_t count = end - begin;
            const TileBuffer v{mine, begin, count * s.ic};
            const TileBuffer m{mine + vFloats, begin, count * s.oc};
            float* strip = mine + vFloats + mFloats;
            for (std::int64_t t = begin; t < end;) {
                const std::int64_t ty = t / s.tilesX, tx0 = t % s.tilesX;
                const std::int64_t tx1 = std::min(s.tilesX, tx0 + (end - t));
                for (std::int64_t g = 0; g < wideIn; ++g) {
                    inputTiles16(planes, s, rows.data(), cols.data(), v, ty, tx0, tx1, g, strip);
                }
                for (std::int64_t g = 2 * wideIn; g < s.ic / lanes; ++g) {
                    inputTiles8(planes, s, rows.data(), cols.data(), v, ty, tx0, tx1, g, strip);
                }
                t += tx1 - tx0;
            }
            multiply(v.at, u, s, count, m.at);
            if (wideOut > 0) {
                outputTiles16(m, s, after, to, begin, end, 0, wideOut);
            }
            if (2 * wideOut < s.oc / lanes) {
                outputTiles8(m, s, after, to, begin, end, 2 * wideOut, s.oc / lanes);
            }
        });
    }
    return finish(out);
}

} // namespace quillo::WinogradKernel
