// SPDX-License-Identifier: GPL-3.0-or-later
// Editor core benchmarks: loading a 12- and a 100-megapixel JPEG against libvips' own thumbnailer,
// painting one drag segment, recording plus undoing a stroke on a full-size photo, and the
// full-size export of a 24- and a 100-megapixel photo with three erases against libvips
// writing the same image alone.
#include "document/EraseRecord.h"
#include "document/FullSizeEdits.h"
#include "document/ImageFile.h"
#include "document/MaskStore.h"
#include "document/PhotoSource.h"
#include "editor/QuilloModel.h"
#include "image/ImageCodec.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <fstream>
#include <random>
#include <string>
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

// The same photo opened as the window opens it: decoded on the background thread, installed on
// this one.
void BM_OpenCameraPhoto100MP_InBackground(benchmark::State& state) {
    makeCameraPhoto();
    quillo::QuilloModel model;
    QEventLoop loop;
    QObject::connect(&model, &quillo::QuilloModel::isOpeningChanged, &loop, [&] {
        if (!model.isOpening()) {
            loop.quit();
        }
    });
    for (auto _ : state) {
        model.open(cameraPhotoPath());
        if (model.isOpening()) {
            loop.exec();
        }
        if (!model.hasImage()) {
            state.SkipWithError("open failed");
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

// Full-size export. A noisy JPEG of the given size, made once by libvips.
QString sizedPhotoPath(int megapixels) {
    return QDir::tempPath() + QStringLiteral("/quillo-bench-export-%1mp.jpg").arg(megapixels);
}

QSize photoSize(int megapixels) {
    return megapixels >= 100 ? QSize(11648, 8736) : QSize(6000, 4000);
}

void makeSizedPhoto(int megapixels) {
    const QString path = sizedPhotoPath(megapixels);
    if (QFile::exists(path)) {
        return;
    }
    const QSize size = photoSize(megapixels);
    std::vector<vips::VImage> bands;
    for (int seed : {4, 5, 6}) {
        bands.push_back(vips::VImage::gaussnoise(
            size.width(), size.height(),
            vips::VImage::option()->set("mean", 128.0)->set("sigma", 30.0)->set("seed", seed)));
    }
    vips::VImage::bandjoin(bands)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(path.toLocal8Bit().constData(), vips::VImage::option()->set("Q", 90));
}

// The resident set now and at its peak, in bytes; writing 5 to clear_refs starts the peak anew.
std::int64_t statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoll(line.substr(std::string(key).size())) * 1024;
        }
    }
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// An editor's working copy of the photo with three erases recorded on it, as the erase
// command records them: three painted discs of different sizes filled with flat colours.
struct EditedPhoto {
    quillo::PixelImage working;
    quillo::EraseRecords records;
    quillo::ImageCodec::Metadata metadata;
    std::int64_t fullWidth = 0, fullHeight = 0;
};

EditedPhoto editedPhoto(int megapixels) {
    makeSizedPhoto(megapixels);
    EditedPhoto e;
    auto decoded = quillo::ImageFile::decode(sizedPhotoPath(megapixels));
    e.working = std::move(*decoded->image);
    e.metadata = decoded->metadata;
    e.fullWidth = decoded->fullWidth;
    e.fullHeight = decoded->fullHeight;
    const struct {
        double x, y, size;
        std::uint8_t r, g, b;
    } erases[] = {
        {600, 500, 120, 200, 40, 40}, {1500, 1200, 400, 40, 200, 40}, {2400, 800, 60, 40, 40, 200}};
    for (const auto& er : erases) {
        quillo::MaskStore mask(e.working.width(), e.working.height());
        mask.stroke({er.x, er.y}, {er.x + er.size, er.y + er.size / 2}, er.size, 0.35);
        const std::vector<std::uint8_t>& m = *mask.gray();
        quillo::PixelImage::Bytes bytes = e.working.data();
        for (std::size_t k = 0; k < m.size(); ++k) {
            const float a = quillo::EraseRecord::weight(m[k]);
            const std::uint8_t fill[3] = {er.r, er.g, er.b};
            for (int ch = 0; ch < 3; ++ch) {
                bytes[k * 4 + ch] = std::uint8_t((1 - a) * bytes[k * 4 + ch] + a * fill[ch] + 0.5f);
            }
        }
        quillo::PixelImage result(e.working.width(), e.working.height(), std::move(bytes));
        e.records = quillo::EraseRecord::after(e.records, e.working, result, m);
        e.working = result;
    }
    return e;
}

QString exportTarget() {
    return QDir::tempPath() + QStringLiteral("/quillo-bench-export-out.jpg");
}

// Ours: Export at full size, as the editor runs it (the photo read again, the erases scaled up
// and blended band by band, JPEG at the export's quality), with its peak memory against the
// working copy's bytes.
void BM_ExportFullSize_Quillo(benchmark::State& state) {
    const int mp = int(state.range(0));
    const EditedPhoto e = editedPhoto(mp);
    const quillo::PhotoSource source = quillo::PhotoSource::file(sizedPhotoPath(mp));
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = statusBytes("VmRSS:");
        resetPeak();
        const quillo::FullSizeEdits edits(e.records, e.working.width(), e.working.height(),
                                          e.fullWidth, e.fullHeight);
        const auto written = source.writeExport(edits, e.metadata, exportTarget());
        if (!written) {
            state.SkipWithError(written.error().toStdString().c_str());
        }
        peak = std::max(peak, statusBytes("VmHWM:") - before);
    }
    const double working = double(e.working.data().size());
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["working_MB"] = working / 1e6;
    state.counters["peak_over_working"] = double(peak) / working;
}

// The reference: libvips writing the same full-size image alone, from memory, as our encoder
// writes it (three bands, the same quality and Huffman tables).
void BM_ExportFullSize_VipsWriteAlone(benchmark::State& state) {
    const int mp = int(state.range(0));
    const EditedPhoto e = editedPhoto(mp);
    auto full =
        quillo::PhotoSource::file(sizedPhotoPath(mp))
            .decodeFullSize(quillo::FullSizeEdits(e.records, e.working.width(), e.working.height(),
                                                  e.fullWidth, e.fullHeight));
    if (!full) {
        state.SkipWithError("decode failed");
        return;
    }
    vips::VImage img =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(full->bytes()), full->data().size(),
                                      int(full->width()), int(full->height()), 4, VIPS_FORMAT_UCHAR)
            .extract_band(0, vips::VImage::option()->set("n", 3));
    for (auto _ : state) {
        img.jpegsave(exportTarget().toLocal8Bit().constData(),
                     vips::VImage::option()
                         ->set("Q", quillo::ImageCodec::defaultQuality)
                         ->set("optimize_coding", true));
    }
}

// And libvips reading the photo and writing it again at full size, upright, with nothing
// changed: what the export costs beyond the erases.
void BM_ExportFullSize_VipsTranscode(benchmark::State& state) {
    const int mp = int(state.range(0));
    makeSizedPhoto(mp);
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = statusBytes("VmRSS:");
        resetPeak();
        vips::VImage::new_from_file(sizedPhotoPath(mp).toLocal8Bit().constData(),
                                    vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
            .autorot()
            .jpegsave(exportTarget().toLocal8Bit().constData(),
                      vips::VImage::option()
                          ->set("Q", quillo::ImageCodec::defaultQuality)
                          ->set("optimize_coding", true));
        peak = std::max(peak, statusBytes("VmHWM:") - before);
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
}

} // namespace

BENCHMARK(BM_LoadPhoto_Quillo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPhoto_VipsThumbnail)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadCameraPhoto100MP_Quillo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);
BENCHMARK(BM_OpenCameraPhoto100MP_InBackground)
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
// In turns, so that the machine's drift hits both alike.
BENCHMARK(BM_ExportFullSize_Quillo)
    ->Arg(24)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExportFullSize_VipsWriteAlone)
    ->Arg(24)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExportFullSize_VipsTranscode)
    ->Arg(24)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    VIPS_INIT(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
