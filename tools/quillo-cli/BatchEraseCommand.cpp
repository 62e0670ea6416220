// SPDX-License-Identifier: GPL-3.0-or-later
// erase --batch: every photo of a folder with the mask of the same name from another folder,
// the model loaded once for all of them.
#include "Commands.h"
#include "Interruption.h"
#include "PhotoEraser.h"
#include "ProgressLine.h"
#include "document/ImageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <cmath>
#include <optional>

namespace quillo::cli {

namespace {

// Erases a folder of photos in one run: it checks the arguments and folders, pairs photos with
// masks, loads the model, then handles one job at a time. plan stores a pairing problem in the job
// instead of failing, so a bad pair costs only that photo. run gives a message, an empty text or
// nothing, and eraseBatch counts, reports or stops accordingly. The Interruption exists before the
// model is loaded and is polled between steps, so a first Ctrl+C takes effect when the step under
// way ends.
QString usage() {
    return Cli::tr("Usage: quillo-cli erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE "
                   "[--full-size]");
}

// plan fills either mask or problem, not both, so problem must be tested before mask is used.
struct Job {
    QString name;  // the photo's file name, as reported
    QString photo; // paths
    QString mask;
    QString output;
    QString problem; // why it cannot be erased, known before it starts
};

// One job per photo (hidden files and folders aside), in name order, each with the mask whose
// name is the same up to the extension.
QList<Job> plan(const QString& imagesDir, const QString& masksDir, const QString& outDir) {
    const auto files = [](const QString& dir) {
        return QDir(dir).entryInfoList(QDir::Files, QDir::Name);
    };
    QMap<QString, QStringList> masks;
    for (const QFileInfo& mask : files(masksDir)) {
        // completeBaseName cuts at the last dot, so "beach.2.jpg" pairs with "beach.2.png" but not
        // with "beach.png". Masks sharing a stem are all kept, so that the message can list them.
        masks[mask.completeBaseName()] << mask.fileName();
    }
    QMap<QString, int> photosNamed;
    const QFileInfoList photos = files(imagesDir);
    for (const QFileInfo& photo : photos) {
        // Counted before any job is made, so that a.jpg and a.png are both refused, not just the
        // second one.
        ++photosNamed[photo.completeBaseName()];
    }
    QList<Job> jobs;
    for (const QFileInfo& photo : photos) {
        const QString stem = photo.completeBaseName();
        Job job{photo.fileName(), photo.filePath(), {}, QDir(outDir).filePath(stem + ".png"), {}};
        const QStringList found = masks.value(stem);
        if (photosNamed[stem] > 1) {
            job.problem =
                Cli::tr("Another photo has the same name, and both would be saved as %1.png.")
                    .arg(stem);
        } else if (found.isEmpty()) {
            job.problem = Cli::tr("No mask named %1 in %2.").arg(stem, masksDir);
        } else if (found.size() > 1) {
            job.problem = Cli::tr("More than one mask named %1: %2.").arg(stem, found.join(", "));
        } else {
            job.mask = QDir(masksDir).filePath(found.first());
        }
        jobs << job;
    }
    return jobs;
}

QString durationText(double seconds) {
    // Rounded up before the unit is chosen: 0.2 gives "1 s" and 59.2 gives "1 min 0 s". From an
    // hour on the seconds are dropped, so 3725 gives "1 h 2 min".
    const qint64 s = qint64(std::ceil(seconds));
    if (s < 60) {
        return Cli::tr("%1 s").arg(s);
    }
    if (s < 3600) {
        return Cli::tr("%1 min %2 s").arg(s / 60).arg(s % 60);
    }
    return Cli::tr("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

QString photosText(qint64 n) {
    return n == 1 ? Cli::tr("1 photo") : Cli::tr("%1 photos").arg(n);
}

// The message for what the job could not do, an empty one when its PNG was written, or none
// when a stop came first.
std::optional<QString> run(const Job& job, const PhotoEraser& eraser, bool fullSize,
                           Interruption& stop) {
    if (!job.problem.isEmpty()) {
        return job.problem;
    }
    const Expected<PhotoEraser::Input> input = PhotoEraser::read(job.photo, job.mask, fullSize);
    if (!input) {
        return input.error();
    }
    Inpainter::Timing timing;
    const Expected<PixelImage> result = eraser.erase(*input, timing);
    // A Ctrl+C from the terminal may also have ended what the erase ran on: that is no failure.
    if (stop.received()) {
        return std::nullopt;
    }
    if (!result) {
        return result.error();
    }
    // A first stop arriving during the write does not undo it: the photo counts as done, and the
    // loop in eraseBatch stops before the next one.
    const Expected<void> saved =
        stop.whileWriting([&] { return ImageFile::writePng(*result, job.output); });
    if (saved) {
        return QString();
    }
    return saved.detail().isEmpty() ? saved.error() : saved.error() + " " + saved.detail();
}

} // namespace

int eraseBatch(const QStringList& args) {
    QStringList dirs;
    QString modelPath;
    bool batch = false;
    bool fullSize = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) {
            modelPath = args[++i];
        } else if (args[i] == "--batch") {
            batch = true;
        } else if (args[i] == "--full-size") {
            fullSize = true;
        } else {
            // Anything unrecognised lands here, also a --model with nothing after it. Beside three
            // folders it makes a fourth entry and brings up the usage text.
            dirs << args[i];
        }
    }
    if (!batch || dirs.size() != 3 || modelPath.isEmpty()) {
        return fail(usage());
    }
    const QString &imagesDir = dirs[0], &masksDir = dirs[1], &outDir = dirs[2];
    for (const QString& dir : {imagesDir, masksDir}) {
        if (!QFileInfo(dir).isDir()) {
            return fail(Cli::tr("No such folder: %1").arg(dir));
        }
    }
    if (!QDir().mkpath(outDir)) {
        return fail(Cli::tr("Couldn't create the folder %1.").arg(outDir));
    }
    // canonicalFilePath is empty for a path that does not exist, so the folder has to be created
    // first. It also resolves links and "..", so two spellings of one folder compare equal.
    const QString out = QFileInfo(outDir).canonicalFilePath();
    if (out == QFileInfo(imagesDir).canonicalFilePath() ||
        out == QFileInfo(masksDir).canonicalFilePath()) {
        // The results would replace photos or masks of the same name.
        return fail(
            Cli::tr("The output folder must be neither the photo folder nor the mask folder."));
    }
    const QList<Job> jobs = plan(imagesDir, masksDir, outDir);
    if (jobs.isEmpty()) {
        return fail(Cli::tr("No photos in %1.").arg(imagesDir));
    }

    // Interruption keeps only the pointer, and its signal handler reads the text later. note must
    // therefore be declared before stop, to outlive it.
    const QByteArray note = Cli::tr(stoppingNote).toLocal8Bit();
    Interruption stop(note.constData());
    const Expected<PhotoEraser> eraser = PhotoEraser::load(modelPath);
    if (!eraser) {
        return fail(eraser.error());
    }
    // A stop during loading ends here, before any photo is started.
    if (stop.received()) {
        return stop.exitCode();
    }

    ProgressLine progress;
    QStringList failures;
    qint64 done = 0;
    QElapsedTimer clock;
    // Started after the model is loaded, so that loading does not inflate the average per photo or
    // the final time.
    clock.start();
    for (const Job& job : jobs) {
        if (stop.received()) {
            break;
        }
        // The name goes in last, so a "%1" inside a file name is left as it is.
        QString line = QStringLiteral("[%1/%2] %3").arg(done + 1).arg(jobs.size()).arg(job.name);
        if (done > 0) {
            // With 3 of 10 photos done in 12 s, each took 4 s and the 7 left need about 28 s. The
            // first photo has no average yet, hence the test above.
            const double each = double(clock.elapsed()) / 1000.0 / double(done);
            line += Cli::tr(", about %1 left").arg(durationText(each * double(jobs.size() - done)));
        }
        progress.show(line);
        const std::optional<QString> problem = run(job, *eraser, fullSize, stop);
        if (!problem) {
            // The photo that was cut short is not added to done.
            break;
        }
        ++done;
        if (!problem->isEmpty()) {
            failures << job.name + ": " + *problem;
            progress.message(failures.last());
        }
    }
    progress.finish();
    if (!failures.isEmpty()) {
        QTextStream err(stderr);
        err << Cli::tr("Not erased:") << Qt::endl;
        for (const QString& f : failures) {
            err << "  " << f << Qt::endl;
        }
    }
    // done includes the failed photos: 5 done with 1 failure means 4 erased.
    const qint64 erased = done - failures.size();
    if (stop.received()) {
        // The 1 that fail returns is dropped, because a stopped run exits with 128 plus the
        // signal's number, 130 for SIGINT. This also holds when the stop came during the last
        // photo.
        fail(Cli::tr("Stopped: %1 of %2 erased.").arg(erased).arg(photosText(jobs.size())));
        return stop.exitCode();
    }
    QTextStream(stdout) << Cli::tr("%1 of %2 erased in %3.")
                               .arg(erased)
                               .arg(photosText(jobs.size()),
                                    durationText(double(clock.elapsed()) / 1000.0))
                        << Qt::endl;
    if (failures.isEmpty()) {
        return 0;
    }
    // One failed photo is enough for exit code 1, even though the other results stay in the output
    // folder.
    return fail(Cli::tr("%1 of %2 failed.").arg(failures.size()).arg(photosText(jobs.size())));
}

} // namespace quillo::cli
