// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Inpainter.h"

#include "engine/Lama.h"
#include "engine/LamaError.h"
#include "engine/LamaIO.h"
#include "image/Resampler.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace quillo {

namespace {

constexpr std::int64_t n = Inpainter::workingSize;

// Mask values up to this are the faint fringe of a soft brush: blended, but not shown to the
// model as a hole.
constexpr std::uint8_t holeThreshold = 10;
constexpr std::int64_t holeGrowth = 3;

std::string sizeMessage(std::int64_t size) {
    const std::string s = std::to_string(size);
    const std::string w = std::to_string(n);
    return "The model expects " + s + "\u00d7" + s + " input, not " + w + "\u00d7" + w + ".";
}

bool allZero(const std::uint8_t* p, std::size_t count) {
    static const std::uint8_t zeros[4096] = {};
    while (count > 0) {
        const std::size_t step = std::min(count, sizeof zeros);
        if (std::memcmp(p, zeros, step) != 0) {
            return false;
        }
        p += step;
        count -= step;
    }
    return true;
}

// The alpha byte is never read again after scaling, so only R, G and B are resampled; each band
// is resampled on its own, so the colours come out as they would with the alpha beside them.
std::vector<std::uint8_t> toRGB(const std::uint8_t* rgba, std::size_t pixels) {
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t k = 0; k < pixels; ++k) {
        rgb[k * 3 + 0] = rgba[k * 4 + 0];
        rgb[k * 3 + 1] = rgba[k * 4 + 1];
        rgb[k * 3 + 2] = rgba[k * 4 + 2];
    }
    return rgb;
}

std::vector<std::uint8_t> toRGBA(const std::vector<std::uint8_t>& rgb) {
    const std::size_t pixels = rgb.size() / 3;
    std::vector<std::uint8_t> rgba(pixels * 4, 255);
    for (std::size_t k = 0; k < pixels; ++k) {
        rgba[k * 4 + 0] = rgb[k * 3 + 0];
        rgba[k * 4 + 1] = rgb[k * 3 + 1];
        rgba[k * 4 + 2] = rgb[k * 3 + 2];
    }
    return rgba;
}

// Mixes the prediction (stride bytes per pixel) into the image through the user's soft mask.
template <int stride>
void blend(std::uint8_t* image, std::int64_t width, const Inpainter::Window& win,
           const std::vector<std::uint8_t>& mask, const std::uint8_t* prediction) {
    for (std::int64_t r = 0; r < win.height; ++r) {
        const std::uint8_t* m = mask.data() + r * win.width;
        const std::uint8_t* pred = prediction + r * win.width * stride;
        std::uint8_t* dst = image + ((win.y0 + r) * width + win.x0) * 4;
        for (std::int64_t c = 0; c < win.width; ++c) {
            if (m[c] == 0) {
                continue;
            }
            float t = (float(m[c]) / 255.0f) * 1.5f;
            t = std::min(t, 1.0f);
            const float a = t * t * (3.0f - (t + t));
            for (int ch = 0; ch < 3; ++ch) {
                float v =
                    (1.0f - a) * float(dst[c * 4 + ch]) + a * float(pred[c * stride + ch]) + 0.5f;
                v = std::clamp(v, 0.0f, 255.0f);
                dst[c * 4 + ch] = std::uint8_t(v);
            }
        }
    }
}

// Grey-level dilation with a (2r + 1) x (2r + 1) square clipped at the borders.
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, std::int64_t w,
                                 std::int64_t h, std::int64_t r) {
    if (h == 0) {
        return mask;
    }
    // Written as whole-row maxima of shifted rows so that the compiler vectorises them.
    std::vector<std::uint8_t> rows = mask;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* in = mask.data() + y * w;
        std::uint8_t* out = rows.data() + y * w;
        for (std::int64_t d = 1; d <= r && d < w; ++d) {
            for (std::int64_t x = 0; x + d < w; ++x) {
                out[x] = std::max(out[x], in[x + d]);
            }
            for (std::int64_t x = d; x < w; ++x) {
                out[x] = std::max(out[x], in[x - d]);
            }
        }
    }
    std::vector<std::uint8_t> result(mask.size());
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t lo = std::max<std::int64_t>(0, y - r);
        const std::int64_t hi = std::min(h - 1, y + r);
        std::uint8_t* out = result.data() + y * w;
        std::memcpy(out, rows.data() + lo * w, std::size_t(w));
        for (std::int64_t yy = lo + 1; yy <= hi; ++yy) {
            const std::uint8_t* in = rows.data() + yy * w;
            for (std::int64_t x = 0; x < w; ++x) {
                out[x] = std::max(out[x], in[x]);
            }
        }
    }
    return result;
}

// The cheap checks first, so that a model of the wrong size fails before any pixel work.
void checkInputs(const PixelImage& image, const std::vector<std::uint8_t>& mask,
                 const TorchModel& model) {
    const LamaIO io(model);
    if (io.size != n) {
        throw LamaError(sizeMessage(io.size));
    }
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    if (width < 0 || height < 0 || image.data().size() != std::size_t(width * height * 4) ||
        mask.size() != std::size_t(width * height)) {
        throw LamaError(QT_TRANSLATE_NOOP("Engine", "The mask doesn't match the image's size."));
    }
}

// The bounds of the painted pixels; nothing when none is painted (or the image is empty).
std::optional<Inpainter::Box> paintedBox(const std::vector<std::uint8_t>& mask, std::int64_t width,
                                         std::int64_t height) {
    Inpainter::Box box{width, -1, height, -1};
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.data() + y * width;
        if (allZero(row, std::size_t(width))) {
            continue;
        }
        const std::uint8_t* first = row;
        while (*first == 0) {
            ++first;
        }
        const std::uint8_t* last = row + width - 1;
        while (*last == 0) {
            --last;
        }
        box.minX = std::min(box.minX, std::int64_t(first - row));
        box.maxX = std::max(box.maxX, std::int64_t(last - row));
        box.minY = std::min(box.minY, y);
        box.maxY = y;
    }
    if (box.maxX < 0) {
        return std::nullopt;
    }
    return box;
}

// The window's pixels and its part of the user's soft mask.
struct Cut {
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> mask;
};

Cut cutWindow(const PixelImage& image, const std::vector<std::uint8_t>& mask,
              const Inpainter::Window& win) {
    const std::size_t pixels = std::size_t(win.width * win.height);
    Cut cut{std::vector<std::uint8_t>(pixels * 4), std::vector<std::uint8_t>(pixels)};
    for (std::int64_t r = 0; r < win.height; ++r) {
        const std::int64_t src = (win.y0 + r) * image.width() + win.x0;
        std::memcpy(cut.rgba.data() + r * win.width * 4, image.bytes() + src * 4,
                    std::size_t(win.width * 4));
        std::memcpy(cut.mask.data() + r * win.width, mask.data() + src, std::size_t(win.width));
    }
    return cut;
}

// What the model sees: the window at n x n and its mask as a grown hard-edged hole.
struct ModelInput {
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> mask;
};

// Takes the window's pixels out of cut, whose mask stays for the blend.
ModelInput toModelSize(Cut& cut, const Inpainter::Window& win) {
    ModelInput in;
    if (win.width != n || win.height != n) {
        const std::size_t pixels = std::size_t(win.width * win.height);
        const std::vector<std::uint8_t> rgb = toRGB(cut.rgba.data(), pixels);
        cut.rgba = {};
        in.rgba = toRGBA(
            Resampler::resample(rgb.data(), int(win.width), int(win.height), 3, int(n), int(n)));
        in.mask = Resampler::resample(cut.mask.data(), int(win.width), int(win.height), 1, int(n),
                                      int(n));
    } else {
        // The window goes to the model as it is.
        in.rgba = std::move(cut.rgba);
        in.mask = cut.mask;
    }
    for (std::uint8_t& m : in.mask) {
        m = m > holeThreshold ? 255 : 0;
    }
    in.mask = dilate(in.mask, n, n, holeGrowth);
    return in;
}

// One prediction; the model's input is freed as soon as it has run.
std::vector<std::uint8_t> predict(const TorchModel& model, ModelInput in, double* seconds) {
    return Lama::predict(model, in.rgba, in.mask, seconds);
}

// The prediction's colours scaled back from n x n to the window's size.
std::vector<std::uint8_t> backToWindow(const std::vector<std::uint8_t>& prediction,
                                       const Inpainter::Window& win) {
    const std::vector<std::uint8_t> rgb = toRGB(prediction.data(), std::size_t(n * n));
    return Resampler::resample(rgb.data(), int(n), int(n), 3, int(win.width), int(win.height));
}

} // namespace

Inpainter::Window Inpainter::window(const Box& box, std::int64_t width, std::int64_t height) {
    const std::int64_t boxW = box.maxX - box.minX + 1;
    const std::int64_t boxH = box.maxY - box.minY + 1;
    const std::int64_t longest = std::max(boxW, boxH);
    std::int64_t side = std::int64_t(double(longest) * 1.8);
    side = std::max(side, n);
    Window win{0, 0, std::min(side, width), std::min(side, height)};
    const std::int64_t cx = (box.minX + box.maxX) / 2;
    const std::int64_t cy = (box.minY + box.maxY) / 2;
    win.x0 = std::max<std::int64_t>(std::min(cx - win.width / 2, width - win.width), 0);
    win.y0 = std::max<std::int64_t>(std::min(cy - win.height / 2, height - win.height), 0);
    return win;
}

PixelImage Inpainter::run(const PixelImage& image, const std::vector<std::uint8_t>& mask,
                          const TorchModel& model) {
    Timing ignored;
    return run(image, mask, model, ignored);
}

PixelImage Inpainter::run(const PixelImage& image, const std::vector<std::uint8_t>& mask,
                          const TorchModel& model, Timing& timing) {
    const auto started = std::chrono::steady_clock::now();
    timing = Timing{};
    const auto finish = [&] {
        timing.totalSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    checkInputs(image, mask, model);
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const std::optional<Box> box = paintedBox(mask, width, height);
    if (!box) {
        finish();
        return image;
    }

    const Window win = window(*box, width, height);
    Cut cut = cutWindow(image, mask, win);
    const bool scaled = win.width != n || win.height != n;
    const std::vector<std::uint8_t> prediction =
        predict(model, toModelSize(cut, win), &timing.modelSeconds);

    PixelImage::Bytes out = image.data();
    if (scaled) {
        blend<3>(out.data(), width, win, cut.mask, backToWindow(prediction, win).data());
    } else {
        blend<4>(out.data(), width, win, cut.mask, prediction.data());
    }
    finish();
    return PixelImage(width, height, std::move(out));
}

} // namespace quillo
