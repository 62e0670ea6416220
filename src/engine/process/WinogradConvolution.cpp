// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/WinogradConvolution.h"

#include "engine/process/OneDnn.h"
#include "engine/process/WinogradKernel.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <torch/library.h>

namespace quillo::WinogradConvolution {

namespace {

using dnnl::memory;
using Dims = memory::dims;

using OneDnn::cpu;

// What one weight needs for inputs of one size on one thread count: the kernel (oneDNN builds
// it for a number of threads) and the weights in its tile layout, which depends on the input's
// size but not on the threads.
struct Prepared {
    at::Tensor biasGiven;
    at::Tensor bias;
    std::vector<std::int64_t> inputSizes;
    std::vector<std::int64_t> padding;
    int threads = 0;
    bool winograd = false;
    dnnl::convolution_forward kernel;
    memory::desc src, dst;
    memory weights;
    at::Tensor tiles; // the storage of weights when they were transformed here
};

OneDnn::WeightCache<Prepared> cache;
thread_local bool lastWinograd = false;
std::atomic<int> tilingCount{0};

memory::desc winogradWeightsDesc(std::int64_t ic, std::int64_t oc, std::int64_t size) {
    const auto f32 = memory::data_type::f32;
    const auto any = memory::format_tag::any;
    const dnnl::convolution_forward::desc desc(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_winograd,
        memory::desc({1, ic, size, size}, f32, any), memory::desc({oc, ic, 3, 3}, f32, any),
        memory::desc({oc}, f32, memory::format_tag::x),
        memory::desc({1, oc, size - 2, size - 2}, f32, any), {1, 1}, {0, 0}, {0, 0});
    return dnnl::convolution_forward::primitive_desc(desc, cpu()).weights_desc();
}

bool isTiledLayout(const memory::desc& d) {
    const dnnl_memory_desc_t& m = d.data;
    if (m.format_kind != dnnl_format_kind_wino) {
        return false;
    }
    const dnnl_wino_desc_t& w = m.format_desc.wino_desc;
    return w.wino_format == dnnl_wino_wei_OBaaIBOIio && w.r == 3 && w.alpha == 6 &&
           w.adj_scale == 1.0f && w.ic % (w.ic_block * w.ic2_block) == 0 &&
           w.oc % (w.oc_block * w.oc2_block) == 0 &&
           w.size == std::size_t(w.alpha * w.alpha) * std::size_t(w.ic * w.oc) * sizeof(float);
}

// The 6 x 6 tile of each 3 x 3 kernel is a fixed linear map of its nine taps (G g G^T, with
// oneDNN's own choice of G). Read once from oneDNN's transform of the nine unit kernels.
std::optional<at::Tensor> tileMap() {
    const auto f32 = memory::data_type::f32;
    // Small channel counts get the 2 x 2 tiles' kernel; 128 those of the Fourier blocks.
    const std::int64_t channels = 128;
    memory::desc tiled;
    try {
        tiled = winogradWeightsDesc(channels, channels, 34);
    } catch (const dnnl::error&) {
        return std::nullopt;
    }
    if (!isTiledLayout(tiled)) {
        return std::nullopt;
    }
    const dnnl_wino_desc_t& w = tiled.data.format_desc.wino_desc;
    // Kernel (0, 0)'s tile value (a, b) sits at this stride in OBaaIBOIio.
    const std::int64_t stride = std::int64_t(w.ic / (w.ic_block * w.ic2_block)) * w.oc2_block *
                                w.ic2_block * w.ic_block * w.oc_block;
    at::Tensor map = at::empty({9, 36}, at::kFloat);
    dnnl::stream stream(cpu());
    for (int tap = 0; tap < 9; ++tap) {
        at::Tensor unit = at::zeros({channels, channels, 3, 3}, at::kFloat);
        unit.view({-1, 9})[0][tap] = 1.0f;
        memory user({{channels, channels, 3, 3}, f32, memory::format_tag::oihw}, cpu(),
                    unit.data_ptr());
        at::Tensor out = at::empty({std::int64_t(w.size / sizeof(float))}, at::kFloat);
        memory tiles(tiled, cpu(), out.data_ptr());
        dnnl::reorder(user, tiles).execute(stream, user, tiles);
        stream.wait();
        map[tap].copy_(out.slice(0, 0, 36 * stride, stride));
    }
    return map;
}

// oneDNN's own transform of the weights into that layout is generic code, 2 to 6 ms for each
// of the Fourier blocks' weights (half a second on the first erase after loading). Here each
// group of 16 output channels (the layout's innermost block) of one input channel is gathered
// and its 36 tile values written as 16 consecutive floats, in parallel over the groups. Empty
// where the layout is another one than the 4 x 4 tiles' OBaaIBOIio.
std::optional<at::Tensor> tileWeights(const at::Tensor& weight, const memory::desc& tiled) {
    static const std::optional<at::Tensor> map = tileMap();
    if (!map || !isTiledLayout(tiled)) {
        return std::nullopt;
    }
    const dnnl_wino_desc_t& w = tiled.data.format_desc.wino_desc;
    if (w.ic != weight.size(1) || w.oc != weight.size(0) || w.oc_block != 16) {
        return std::nullopt;
    }
    const std::int64_t ic = w.ic, ocb = w.oc_block, icb = w.ic_block, oc2 = w.oc2_block,
                       ic2 = w.ic2_block;
    const std::int64_t ob = w.oc / (ocb * oc2), ib = ic / (icb * ic2);
    const at::Tensor kernels = weight.contiguous();
    const float* g = kernels.data_ptr<float>();
    const float* m = map->data_ptr<float>(); // [tap][tile value]
    at::Tensor placed = at::empty({std::int64_t(w.size / sizeof(float))}, at::kFloat);
    float* out = placed.data_ptr<float>();
    // Where tile value ab of (OB, IB, O, I, i) starts: the 16 o follow one another.
    const std::int64_t abStride = ib * oc2 * ic2 * icb * ocb;
    at::parallel_for(0, ob * ib * oc2 * ic2 * icb, 1, [&](std::int64_t begin, std::int64_t end) {
        float taps[9][16];
        for (std::int64_t index = begin; index < end; ++index) {
            std::int64_t rest = index;
            const std::int64_t i = rest % icb;
            rest /= icb;
            const std::int64_t i2 = rest % ic2;
            rest /= ic2;
            const std::int64_t o2 = rest % oc2;
            rest /= oc2;
            const std::int64_t iblk = rest % ib;
            const std::int64_t oblk = rest / ib;
            const std::int64_t inChannel = (iblk * ic2 + i2) * icb + i;
            for (std::int64_t o = 0; o < 16; ++o) {
                const float* k = g + (((oblk * oc2 + o2) * ocb + o) * ic + inChannel) * 9;
                for (int t = 0; t < 9; ++t) {
                    taps[t][o] = k[t];
                }
            }
            float* base =
                out + oblk * 36 * abStride + (((iblk * oc2 + o2) * ic2 + i2) * icb + i) * ocb;
            for (int ab = 0; ab < 36; ++ab) {
                float value[16] = {};
                for (int t = 0; t < 9; ++t) {
                    const float f = m[t * 36 + ab];
                    for (int o = 0; o < 16; ++o) {
                        value[o] += f * taps[t][o];
                    }
                }
                std::copy(value, value + 16, base + ab * abStride);
            }
        }
    });
    return placed;
}

void transformWithOneDnn(Prepared& p, const at::Tensor& weight, const memory::desc& tiled) {
    const at::Tensor plain = weight.contiguous();
    memory user(
        {{weight.size(0), weight.size(1), 3, 3}, memory::data_type::f32, memory::format_tag::oihw},
        cpu(), plain.data_ptr());
    p.weights = memory(tiled, cpu());
    dnnl::stream stream(cpu());
    dnnl::reorder(user, p.weights).execute(stream, user, p.weights);
    stream.wait();
}

void prepare(Prepared& p, at::IntArrayRef input, const at::Tensor& weight,
             const c10::optional<at::Tensor>& bias, at::IntArrayRef padding, int threads) {
    const std::int64_t n = input[0], ic = input[1], h = input[2], w = input[3], oc = weight.size(0);
    p.biasGiven = bias ? *bias : at::Tensor();
    p.inputSizes = input.vec();
    p.padding = padding.vec();
    p.threads = threads;
    p.winograd = false;
    const Dims pad = {padding[0], padding[1]};
    const Dims dstDims = {n, oc, h + 2 * padding[0] - 2, w + 2 * padding[1] - 2};
    const auto f32 = memory::data_type::f32;
    const auto any = memory::format_tag::any;
    dnnl::convolution_forward::primitive_desc pd;
    try {
        const dnnl::convolution_forward::desc desc(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_winograd,
            memory::desc({n, ic, h, w}, f32, any), memory::desc({oc, ic, 3, 3}, f32, any),
            memory::desc({oc}, f32, memory::format_tag::x), memory::desc(dstDims, f32, any), {1, 1},
            pad, pad);
        pd = dnnl::convolution_forward::primitive_desc(desc, cpu());
    } catch (const dnnl::error&) {
        return; // no Winograd kernel for this shape or CPU
    }
    // The tile layout of the weights changes with the input's size; transform only then.
    if (!p.weights || p.weights.get_desc() != pd.weights_desc()) {
        ++tilingCount;
        if (const auto tiles = tileWeights(weight, pd.weights_desc())) {
            p.tiles = *tiles;
            p.weights = memory(pd.weights_desc(), cpu(), p.tiles.data_ptr());
        } else {
            p.tiles = at::Tensor();
            transformWithOneDnn(p, weight, pd.weights_desc());
        }
    }
    p.bias = bias && bias->defined() ? bias->contiguous() : at::zeros({oc}, weight.options());
    p.kernel = dnnl::convolution_forward(pd);
    p.src = pd.src_desc();
    p.dst = pd.dst_desc();
    p.winograd = true;
}

std::int64_t reflect(std::int64_t i, std::int64_t size) {
    return i < 0 ? -i : (i >= size ? 2 * size - 2 - i : i);
}

// The contiguous NCHW input, reflect-padded by one pixel on each side, written in 16-channel
// blocks (nChw16c): the pad and oneDNN's reorder in one pass.
void padReflectInBlocks(const at::Tensor& x, float* blocked) {
    const std::int64_t n = x.size(0), c = x.size(1), h = x.size(2), w = x.size(3);
    const std::int64_t rows = h + 2, cols = w + 2, blocks = c / 16;
    const float* in = x.data_ptr<float>();
    at::parallel_for(0, n * blocks * rows, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t index = begin; index < end; ++index) {
            const std::int64_t row = index % rows;
            const std::int64_t block = (index / rows) % blocks;
            const std::int64_t image = index / rows / blocks;
            const float* from[16];
            for (int k = 0; k < 16; ++k) {
                from[k] = in + ((image * c + block * 16 + k) * h + reflect(row - 1, h)) * w;
            }
            float* to = blocked + ((image * blocks + block) * rows + row) * cols * 16;
            for (std::int64_t col = 0; col < cols; ++col) {
                const std::int64_t source = reflect(col - 1, w);
                for (int k = 0; k < 16; ++k) {
                    to[col * 16 + k] = from[k][source];
                }
            }
        }
    });
}

// Runs the kernel on a contiguous NCHW input; oneDNN's tiles want channels in blocks of 16, so
// the input and the output are reordered on the way unless they already are in its layout.
// With reflectPad the input is the unpadded one, and the padding happens in its reorder.
at::Tensor run(const Prepared& p, const at::Tensor& input, bool reflectPad) {
    const auto f32 = memory::data_type::f32;
    const auto nchw = memory::format_tag::nchw;
    const Dims srcDims(p.inputSizes.begin(), p.inputSizes.end());
    const Dims dstDims = p.dst.dims();
    at::Tensor out = at::empty(dstDims, input.options());
    at::Tensor padded = input;
    const memory::desc blocks(srcDims, f32, memory::format_tag::nChw16c);
    // Channels beyond a multiple of 16 would be padded blocks, which the pass does not fill.
    const bool padInBlocks = reflectPad && srcDims[1] % 16 == 0 && p.src == blocks;
    if (reflectPad && !padInBlocks) {
        padded = at::reflection_pad2d(input, {1, 1, 1, 1});
    }
    memory userSrc({srcDims, f32, nchw}, cpu(), padded.data_ptr());
    memory userDst({dstDims, f32, nchw}, cpu(), out.data_ptr());
    memory bias({{dstDims[1]}, f32, memory::format_tag::x}, cpu(), p.bias.data_ptr());
    dnnl::stream stream(cpu());
    at::Tensor inputBuffer, outputBuffer; // until the stream is done with them
    memory src = userSrc;
    if (padInBlocks) {
        src = memory(p.src, cpu(), OneDnn::buffer(inputBuffer, p.src.get_size()));
        padReflectInBlocks(input, static_cast<float*>(src.get_data_handle()));
    } else if (p.src != userSrc.get_desc()) {
        src = memory(p.src, cpu(), OneDnn::buffer(inputBuffer, p.src.get_size()));
        dnnl::reorder(userSrc, src).execute(stream, userSrc, src);
    }
    memory dst = p.dst == userDst.get_desc()
                     ? userDst
                     : memory(p.dst, cpu(), OneDnn::buffer(outputBuffer, p.dst.get_size()));
    p.kernel.execute(stream, {{DNNL_ARG_SRC, src},
                              {DNNL_ARG_WEIGHTS, p.weights},
                              {DNNL_ARG_BIAS, bias},
                              {DNNL_ARG_DST, dst}});
    if (dst != userDst) {
        dnnl::reorder(dst, userDst).execute(stream, dst, userDst);
    }
    stream.wait();
    return out;
}

} // namespace

bool enabled() {
    // QUILLO_WINOGRAD=0 measures the same file on the direct convolution (bench/README.md).
    static const bool on = [] {
        const char* setting = std::getenv("QUILLO_WINOGRAD");
        return !(setting && std::string(setting) == "0");
    }();
    return on;
}

bool oneDnnHasWinograd() {
    static const bool has = [] {
        try {
            winogradWeightsDesc(128, 128, 34);
            return true;
        } catch (const dnnl::error&) {
            return false;
        }
    }();
    return has;
}

const char* opName() {
    return "quillo::winograd_conv3x3";
}

namespace {

// With reflectPad, the convolution of input reflect-padded by one on each side (padding zero).
at::Tensor convolve(const at::Tensor& input, const at::Tensor& weight,
                    const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                    bool reflectPad) {
    if (weight.dim() == 3) {
        // Tiled at load for our own kernel (tileWeightsIn).
        lastWinograd = true;
        return WinogradKernel::convolve(input, weight, bias, padding, reflectPad);
    }
    const auto fallback = [&] {
        lastWinograd = false;
        const at::Tensor x = reflectPad ? at::reflection_pad2d(input, {1, 1, 1, 1}) : input;
        return at::conv2d(x, weight, bias, {1, 1}, padding);
    };
    const std::int64_t extra = reflectPad ? 1 : 0;
    const bool fits = input.dim() == 4 && weight.dim() == 4 && weight.size(2) == 3 &&
                      weight.size(3) == 3 && input.size(1) == weight.size(1) &&
                      padding.size() == 2 && input.scalar_type() == at::kFloat &&
                      weight.scalar_type() == at::kFloat && input.device().is_cpu() &&
                      !input.requires_grad() && !weight.requires_grad() && input.size(2) > extra &&
                      input.size(3) > extra && input.size(2) + 2 * (padding[0] + extra) >= 3 &&
                      input.size(3) + 2 * (padding[1] + extra) >= 3;
    if (!fits) {
        return fallback();
    }
    std::vector<std::int64_t> sizes = input.sizes().vec();
    // An empty batch prepares the tiles and the kernel for a batch of one.
    const bool preparing = sizes[0] == 0;
    sizes[0] = preparing ? 1 : sizes[0];
    sizes[2] += 2 * extra;
    sizes[3] += 2 * extra;
    // Under 32 x 32 outputs (a warm-up's) the tiles gain little, and weights transformed for them
    // would be transformed again for the next size.
    const bool large = (sizes[2] + 2 * padding[0] - 2) * (sizes[3] + 2 * padding[1] - 2) >= 1024;
    if (!large || !enabled()) {
        return fallback();
    }
    const at::Tensor x = input.contiguous();
    const int threads = at::get_num_threads();
    const at::Tensor givenBias = bias ? *bias : at::Tensor();
    std::unique_lock<std::mutex> lock(OneDnn::mutex());
    Prepared& p = cache.of(weight);
    if (p.inputSizes != sizes || p.padding != padding.vec() || p.threads != threads ||
        !p.biasGiven.is_same(givenBias)) {
        prepare(p, sizes, weight, bias, padding, threads);
    }
    if (!p.winograd || preparing) {
        lock.unlock();
        return fallback();
    }
    lastWinograd = true;
    return run(p, x, reflectPad);
}

} // namespace

at::Tensor conv3x3(const at::Tensor& input, const at::Tensor& weight,
                   const c10::optional<at::Tensor>& bias, at::IntArrayRef padding) {
    return convolve(input, weight, bias, padding, false);
}

at::Tensor conv3x3Reflect(const at::Tensor& input, const at::Tensor& weight,
                          const c10::optional<at::Tensor>& bias) {
    return convolve(input, weight, bias, {0, 0}, true);
}

const char* reflectOpName() {
    return "quillo::winograd_conv3x3_reflect";
}

const char* addOpName() {
    return "quillo::winograd_conv3x3_add";
}

const char* reflectAddOpName() {
    return "quillo::winograd_conv3x3_reflect_add";
}

const char* residualOpName() {
    return "quillo::winograd_conv3x3_add_residual";
}

const char* reflectResidualOpName() {
    return "quillo::winograd_conv3x3_reflect_add_residual";
}

namespace {

at::Tensor convolveAndAdd(const at::Tensor& input, const at::Tensor& weight,
                          const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                          bool reflectPad, const at::Tensor& addend, bool relu,
                          const at::Tensor& residual = {}) {
    if (weight.dim() == 3) {
        lastWinograd = true;
        return WinogradKernel::convolve(input, weight, bias, padding, reflectPad, addend, relu,
                                        residual);
    }
    at::Tensor sum = at::add(convolve(input, weight, bias, padding, reflectPad), addend);
    sum = relu ? at::relu(sum) : sum;
    return residual.defined() ? at::add(sum, residual) : sum;
}

} // namespace

at::Tensor conv3x3Add(const at::Tensor& input, const at::Tensor& weight,
                      const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                      const at::Tensor& addend, bool relu) {
    return convolveAndAdd(input, weight, bias, padding, false, addend, relu);
}

at::Tensor conv3x3ReflectAdd(const at::Tensor& input, const at::Tensor& weight,
                             const c10::optional<at::Tensor>& bias, const at::Tensor& addend,
                             bool relu) {
    return convolveAndAdd(input, weight, bias, {0, 0}, true, addend, relu);
}

at::Tensor conv3x3AddResidual(const at::Tensor& input, const at::Tensor& weight,
                              const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                              const at::Tensor& addend, bool relu, const at::Tensor& residual) {
    return convolveAndAdd(input, weight, bias, padding, false, addend, relu, residual);
}

at::Tensor conv3x3ReflectAddResidual(const at::Tensor& input, const at::Tensor& weight,
                                     const c10::optional<at::Tensor>& bias,
                                     const at::Tensor& addend, bool relu,
                                     const at::Tensor& residual) {
    return convolveAndAdd(input, weight, bias, {0, 0}, true, addend, relu, residual);
}

bool lastCallUsedWinograd() {
    return lastWinograd;
}

int tilings() {
    return tilingCount;
}

} // namespace quillo::WinogradConvolution

// The split FFTs of TorchRuntime are the namespace's other part.
TORCH_LIBRARY_FRAGMENT(quillo, m) {
    m.def("winograd_conv3x3(Tensor input, Tensor weight, Tensor? bias, int[] padding) -> Tensor",
          &quillo::WinogradConvolution::conv3x3);
    m.def("winograd_conv3x3_reflect(Tensor input, Tensor weight, Tensor? bias) -> Tensor",
          &quillo::WinogradConvolution::conv3x3Reflect);
    m.def("winograd_conv3x3_add(Tensor input, Tensor weight, Tensor? bias, int[] padding, "
          "Tensor addend, bool relu) -> Tensor",
          &quillo::WinogradConvolution::conv3x3Add);
    m.def("winograd_conv3x3_reflect_add(Tensor input, Tensor weight, Tensor? bias, Tensor addend, "
          "bool relu) -> Tensor",
          &quillo::WinogradConvolution::conv3x3ReflectAdd);
    m.def("winograd_conv3x3_add_residual(Tensor input, Tensor weight, Tensor? bias, int[] "
          "padding, Tensor addend, bool relu, Tensor residual) -> Tensor",
          &quillo::WinogradConvolution::conv3x3AddResidual);
    m.def("winograd_conv3x3_reflect_add_residual(Tensor input, Tensor weight, Tensor? bias, "
          "Tensor addend, bool relu, Tensor residual) -> Tensor",
          &quillo::WinogradConvolution::conv3x3ReflectAddResidual);
}
