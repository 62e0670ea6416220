// Editor core benchmarks: loading a 12- and a 100-megapixel JPEG against libvips' own thumbnailer,
// painting one drag segment, and recording plus undoing a stroke on a full-size photo.
#include "document/ImageFile.h"
#include "document/MaskStore.h"
#include "editor/QuilloModel.h"
#include "image/ImageCodec.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <random>
#include <vips/vips8>

namespace {

QString photoPath() {
    return QDir::tempPath() + "/quillo-bench-12mp.jpg";
}

// A 4000 x 3000 JPEG with gradients and noise, so the decoder does realistic work.
void makePhoto() {
    if (QFile::exists(photoPath())) {
        return;
    }
    QImage img(4000, 3000, QImage::Format_RGB888);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            row[x * 3 + 0] = uchar(std::clamp(x * 255 / 4000 + noise(rng), 0, 255));
            row[x * 3 + 1] = uchar(std::clamp(y * 255 / 3000 + noise(rng), 0, 255));
            row[x * 3 + 2] = uchar(std::clamp(128 + noise(rng) * 4, 0, 255));
        }
    }
    img.save(photoPath(), "JPEG", 90);
}

// Ours: what opening a photo costs the editor (decode, cap, sRGB, flatten, into a PixelImage).
void BM_LoadPhoto_Quillo(benchmark::State& state) {
    makePhoto();
    for (auto _ : state) {
        auto result = quillo::ImageFile::read(photoPath());
        benchmark::DoNotOptimize(result);
        if (!result.ok()) {
            state.SkipWithError("decode failed");
        }
    }
}

// The reference: what vipsthumbnail does for "-s 3072", ending in memory instead of a file.
void BM_LoadPhoto_VipsThumbnail(benchmark::State& state) {
    makePhoto();
    for (auto _ : state) {
        vips::VImage img = vips::VImage::thumbnail(photoPath().toLocal8Bit().constData(), 3072,
                                                   vips::VImage::option()->set("height", 3072));
        size_t size = 0;
        void* mem = img.write_to_memory(&size);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
    }
}

QString cameraPhotoPath() {
    return QDir::tempPath() + "/quillo-bench-100mp.jpg";
}

// 11648 x 8736 (a 100-megapixel medium-format sensor) of noisy colour, made once by libvips.
void makeCameraPhoto() {
    if (QFile::exists(cameraPhotoPath())) {
        return;
    }
    std::vector<vips::VImage> bands;
    for (int seed : {1, 2, 3}) {
        bands.push_back(vips::VImage::gaussnoise(
            11648, 8736,
            vips::VImage::option()->set("mean", 128.0)->set("sigma", 30.0)->set("seed", seed)));
    }
    vips::VImage::bandjoin(bands)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(cameraPhotoPath().toLocal8Bit().constData(),
                  vips::VImage::option()->set("Q", 90));
}

// A 100-megapixel camera JPEG opened as the editor does, against the thumbnailer below: the
// pixel limit must let it through, and the failure watch must cost nothing that shows. Timed
// by the wall clock: libvips decodes on its own threads.
void BM_LoadCameraPhoto100MP_Quillo(benchmark::State& state) {
    makeCameraPhoto();
    for (auto _ : state) {
        auto result = quillo::ImageFile::read(cameraPhotoPath());
        benchmark::DoNotOptimize(result);
        if (!result.ok()) {
            state.SkipWithError("decode failed");
        }
    }
}

void BM_LoadCameraPhoto100MP_VipsThumbnail(benchmark::State& state) {
    makeCameraPhoto();
    for (auto _ : state) {
        vips::VImage img =
            vips::VImage::thumbnail(cameraPhotoPath().toLocal8Bit().constData(), 3072,
                                    vips::VImage::option()->set("height", 3072));
        size_t size = 0;
        void* mem = img.write_to_memory(&size);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
    }
}

// Each segment lands on unpainted mask, as the first pass of a real stroke does; the removing
// variant lands on fully painted mask, its mirror.
void dragSegments(benchmark::State& state, quillo::MaskStore::Mode mode) {
    quillo::MaskStore mask(3072, 3072);
    const auto full = std::make_shared<const std::vector<std::uint8_t>>(3072 * 3072, 255);
    const auto reset = [&] {
        if (mode == quillo::MaskStore::Mode::remove) {
            mask.set(full);
        } else {
            mask.clear();
        }
    };
    reset();
    double x = 30;
    double y = 30;
    for (auto _ : state) {
        mask.stroke({x, y}, {x + 100, y}, 48, 0.35, mode);
        x += 160;
        if (x > 2900) {
            x = 30;
            y += 50;
        }
        if (y > 3040) {
            state.PauseTiming();
            reset();
            y = 30;
            state.ResumeTiming();
        }
    }
}

void BM_DragSegment100px(benchmark::State& state) {
    dragSegments(state, quillo::MaskStore::Mode::paint);
}

void BM_RemoveSegment100px(benchmark::State& state) {
    dragSegments(state, quillo::MaskStore::Mode::remove);
}

QByteArray fullSizePng() {
    QImage img(3072, 2304, QImage::Format_RGB888);
    img.fill(QColor(90, 120, 150));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void BM_StrokeRecordAndUndo(benchmark::State& state) {
    quillo::QuilloModel model;
    model.load(fullSizePng());
    if (!model.hasImage()) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        model.beginStroke();
        model.mask()->stroke({500, 500}, {600, 520}, 48, 0.35);
        model.undo();
    }
}

} // namespace

BENCHMARK(BM_LoadPhoto_Quillo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPhoto_VipsThumbnail)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadCameraPhoto100MP_Quillo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);
BENCHMARK(BM_LoadCameraPhoto100MP_VipsThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);
BENCHMARK(BM_DragSegment100px)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveSegment100px)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeRecordAndUndo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    VIPS_INIT(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
