// SPDX-License-Identifier: GPL-3.0-or-later
// The model's lifecycle without the network: creation, loading, deletion and installation of
// files the tests make themselves.
#include "provisioning/ModelManager.h"

#include "ProvisioningTestSupport.h"
#include "ZipBuilder.h"
#include "provisioning/FolderLock.h"
#include "provisioning/ModelChecksum.h"
#include "provisioning/ModelInstaller.h"
#include "provisioning/StorageFile.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TinyModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillo {
namespace {

using Kind = ModelManager::State::Kind;
using test::readFile;
using test::waitUntil;

// Fixed texts for exact comparison. Where a case expects a cause that isn't spelled out here, the
// tests check only this prefix and that something follows it, so a change to the wording has to be
// made in both places.
const QString invalidPrefix = "The downloaded file isn't a valid TorchScript model: ";
const QString noModel =
    "The downloaded file isn't a valid TorchScript model: The archive doesn't contain a "
    "TorchScript model.";
const QString damagedArchive = invalidPrefix + "The archive is damaged or isn't a zip archive.";

// The quotes around the name are the typographic pair U+201C and U+201D, not ASCII ones. The
// result is compared with the whole message, so the name must be passed exactly as the archive
// spells it, including any leading ../ or slash.
QString refusedName(const QString& name) {
    return invalidPrefix + "The archive was refused: its entry \u201c" + name +
           "\u201d would be unpacked outside the folder it is unpacked into.";
}

QString refusedLink(const QString& name) {
    return invalidPrefix + "The archive was refused: it holds a link (\u201c" + name +
           "\u201d), which a model archive never needs.";
}

// A zip whose one entry's stored data has a byte changed: its CRC no longer matches.
QByteArray withBrokenCrc(const QByteArray& model) {
    // A single entry keeps the offsets simple: its local header starts at byte 0 of the archive.
    QByteArray zip = test::ZipBuilder().file("LaMa.pt", model).bytes();
    // The entry's data follows its 30-byte local header, its name and its extra field.
    const auto le16 = [&](int i) { return int(uchar(zip[i])) | int(uchar(zip[i + 1])) << 8; };
    // Bytes 26 and 28 of the local header hold the lengths of the name and the extra field, both
    // little-endian. For LaMa.pt the name is 7 bytes long, so without an extra field this gives 30
    // + 7 + 0 + 16 = 53, the seventeenth byte of the data. Changing a byte there leaves the header
    // readable, so only the data check can fail.
    const int at = 30 + le16(26) + le16(28) + 16;
    // XOR with a value other than zero always changes the byte, whatever it held.
    zip[at] = char(zip[at] ^ 0x5a);
    return zip;
}

// Hidden entries are listed too, so a leftover with a leading dot also makes a comparison fail.
// The folder itself may be missing, which gives an empty list.
QStringList installedFiles() {
    return QDir(QFileInfo(ModelManager::compiledPath()).absolutePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Ready, failed and notDownloaded all count as settled. Waiting on this makes sense only once work
// has begun: before that it's true at once and the wait ends on the old state. Tests that wait for
// another manager's change to be noticed therefore compare the kind directly.
bool settled(const ModelManager& m) {
    return m.state().kind != Kind::loading && m.state().kind != Kind::downloading;
}

// Gives each test an empty start: the data folder is removed beforehand, and afterwards the
// temporary directory must hold nothing of the program's. The clearing happens once per test, so
// tests that loop over cases have to restore the folder between cases themselves.
class ModelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(QFileInfo(ModelManager::compiledPath()).absolutePath()).removeRecursively();
    }
    void TearDown() override {
        // A worker that is still running may own temporary files, so the pool has to drain before
        // they are looked for. A manager may already be gone while its job goes on.
        QThreadPool::globalInstance()->waitForDone(60000);
        // Whatever happened, nothing of ours stays in the temporary directory.
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty())
            << test::ourTemporaryItems().join(", ").toStdString();
    }

    // Writes the model alone, with no checksum beside it, and the tests that load such a file
    // expect it to be accepted that way. This is how they get content to the loader that the
    // checksum would otherwise stop.
    static void installFile(const QByteArray& content) {
        ASSERT_TRUE(test::writeFile(ModelManager::compiledPath(), content));
    }

    // Runs one installation of content to its end.
    static void install(ModelManager& m, const QByteArray& content) {
        // The state must turn to loading within this call. If it didn't, the wait below would end
        // at once on the outcome of an earlier installation. The assertions here return only from
        // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        m.compileAndInstall(test::storeAsDownload(content));
        ASSERT_EQ(m.state().kind, Kind::loading);
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    }
};

TEST_F(ModelManagerTest, CreationWithNothingInstalledStartsNoWork) {
    ModelManager m;
    QSignalSpy changes(&m, &ModelManager::stateChanged);
    EXPECT_EQ(m.state(), ModelManager::State{});
    EXPECT_EQ(m.downloadProgress(), 0);
    EXPECT_EQ(m.model(), nullptr);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // Runs for a moment so that a signal queued by the constructor would arrive and be counted.
    test::spin(100);
    EXPECT_EQ(changes.count(), 0);
    // The data directory belongs to the installation.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(ModelManager::compiledPath()).absolutePath()));
}

// The path is worked out from the environment on each call. The tests that move the data folder to
// a small disk rely on this: they change the variable first and ask for the path afterwards.
TEST_F(ModelManagerTest, CompiledPathFollowsXdgDataHome) {
    EXPECT_EQ(ModelManager::compiledPath(),
              qEnvironmentVariable("XDG_DATA_HOME") + "/Quillo/LaMa.ptc");
}

TEST_F(ModelManagerTest, CreationLoadsAnInstalledModel) {
    installFile(test::tinyCompiledModelBytes());
    ModelManager m;
    EXPECT_EQ(m.state().kind, Kind::loading);
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    EXPECT_EQ(m.state().kind, Kind::ready) << m.state().message.toStdString();
    EXPECT_NE(m.model(), nullptr);
}

TEST_F(ModelManagerTest, ReadyIsNeverSeenWithoutTheModel) {
    installFile(test::tinyModelBytes());
    ModelManager m;
    bool modelMissingWhenReady = false;
    // The slot runs inside the signal, so it sees just what a listener would see at that moment.
    // The flag is accumulated with |=, so a later correct signal can't hide an earlier wrong one.
    QObject::connect(&m, &ModelManager::stateChanged,
                     [&] { modelMissingWhenReady |= m.state().kind == Kind::ready && !m.model(); });
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    EXPECT_EQ(m.state().kind, Kind::ready);
    EXPECT_FALSE(modelMissingWhenReady);
}

TEST_F(ModelManagerTest, LoadFailuresNameTheCauseAndKeepTheFile) {
    struct Case {
        const char* name;
        std::function<QByteArray()> content;
        QString exactMessage; // empty: only the frame is checked
    };
    const Case cases[] = {
        {"junk", [] { return QByteArray("not a model at all"); }, {}},
        {"one input",
         [] {
             // The module is saved to a file, read back and removed at once, so only its bytes are
             // passed on.
             const QString path = QDir::tempPath() + "/one-input.pt";
             test::saveScriptModule(path.toStdString(),
                                    "def forward(self, image):\n    return image\n");
             const QByteArray bytes = readFile(path);
             QFile::remove(path);
             return bytes;
         },
         "The model couldn't be loaded: Unexpected model inputs (need an image and a mask). "
         "You can delete it and download it again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installFile(c.content());
        ModelManager m;
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        ASSERT_EQ(m.state().kind, Kind::failed);
        const QString message = m.state().message;
        EXPECT_TRUE(message.startsWith("The model couldn't be loaded: ")) << message.toStdString();
        EXPECT_TRUE(message.endsWith(" You can delete it and download it again."))
            << message.toStdString();
        // The compared text is the opening and the closing sentence with an empty cause between
        // them, hence its two spaces. A message without a cause could still pass both checks
        // above, as one space can serve as the end of the first and the start of the second. Being
        // longer than this proves that a cause is there.
        EXPECT_GT(message.size(), QString("The model couldn't be loaded:  You can delete it and "
                                          "download it again.")
                                      .size());
        if (!c.exactMessage.isEmpty()) {
            EXPECT_EQ(message, c.exactMessage);
        }
        EXPECT_EQ(m.model(), nullptr);
        // A failed load leaves the file where it is; removing it is up to the user, as the message
        // says.
        EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));
    }
}

TEST_F(ModelManagerTest, DeleteModelWithNothingInstalled) {
    ModelManager m;
    QSignalSpy changes(&m, &ModelManager::stateChanged);
    m.deleteModel();
    EXPECT_EQ(m.state(), ModelManager::State{});
    EXPECT_EQ(m.downloadProgress(), 0);
    // Deleting announces a state even when it equals the one before, so a listener gets an answer
    // to each request.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ModelManagerTest, DeleteModelRemovesALoadedModel) {
    installFile(test::tinyModelBytes());
    ModelManager m;
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    ASSERT_EQ(m.state().kind, Kind::ready);
    m.deleteModel();
    EXPECT_EQ(m.state().kind, Kind::notDownloaded);
    EXPECT_EQ(m.model(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
}

TEST_F(ModelManagerTest, ALoadThatEndsAfterDeletionIsDropped) {
    installFile(test::tinyModelBytes());
    ModelManager m;
    // The load must still be under way for this test to mean anything. No event has been processed
    // since the constructor, so even a worker that has already finished can't have delivered its
    // result yet.
    ASSERT_EQ(m.state().kind, Kind::loading);
    m.deleteModel();
    // Waiting for the pool doesn't run the event loop, so the result stays queued until it is sent
    // explicitly below.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    // The load's result is posted by now: delivered here, and dropped.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m.state().kind, Kind::notDownloaded);
    EXPECT_EQ(m.model(), nullptr);
}

TEST_F(ModelManagerTest, ALateResultAfterTheManagerIsGoneIsHarmless) {
    installFile(test::tinyModelBytes());
    auto m = std::make_unique<ModelManager>();
    // Destroys the manager while its load may still be running. There is nothing to compare
    // afterwards: the test passes if delivering the events doesn't crash.
    m.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    // The result is posted by now, to a manager that is gone.
    QCoreApplication::sendPostedEvents();
}

// Installation.

TEST_F(ModelManagerTest, InstallsEveryAcceptedLayout) {
    const QByteArray model = test::tinyModelBytes();
    const QByteArray compiled = test::tinyCompiledModelBytes();
    struct Case {
        const char* name;
        QByteArray download;
        // False only skips the byte comparison; it doesn't claim that the bytes differ.
        bool installedUnchanged; // a compiled model is moved into place as it is
    };
    // The model is picked by name order, not by position in the archive: a.ptc comes before
    // b/LaMa.pt although it is stored second, and the other file's text would fail if it were
    // chosen. In the macOS case ._LaMa.pt sorts before LaMa.pt by byte value (0x2e against 0x4c),
    // so it has to be passed over, not just outranked. In the last case the two entries of zeros
    // would inflate to 64 MB together, and the small model must install regardless of them.
    const Case cases[] = {
        {"bare model file", model, false},
        {"compiled model file", compiled, false},
        {"zip with a .pt at its top",
         test::ZipBuilder().file("README.txt", "hello").file("LaMa.pt", model).bytes(), false},
        {"zip with a .pt inside a folder beside junk",
         test::ZipBuilder()
             .file("junk.bin", "\x01\x02")
             .directory("models/")
             .file("models/notes.txt", "notes")
             .file("models/big/LaMa.pt", model)
             .bytes(),
         false},
        {"zip with a non-ASCII folder name",
         test::ZipBuilder().file("modèle/LaMa.pt", model).bytes(), false},
        {"zip with a .ptc", test::ZipBuilder().file("LaMa.ptc", compiled).bytes(), true},
        {"zip whose first model in name order is the .ptc",
         test::ZipBuilder().file("b/LaMa.pt", "not looked at").file("a.ptc", compiled).bytes(),
         true},
        {"zip from the macOS archiver, resource forks first",
         test::ZipBuilder()
             .directory("__MACOSX/")
             .file("__MACOSX/._LaMa.pt", "\x00\x05\x16\x07 resource fork")
             .file("__MACOSX/models/LaMa.ptc", "resource fork too")
             .file("._LaMa.pt", "\x00\x05\x16\x07 AppleDouble")
             .file("LaMa.pt", model)
             .bytes(),
         false},
        {"zip with a small model before entries that inflate to far more than the cap",
         test::ZipBuilder()
             .file("LaMa.pt", model)
             .file("zeros-1.bin", QByteArray(32 << 20, '\0'))
             .file("zeros-2.pt", QByteArray(32 << 20, '\0'))
             .bytes(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelManager m;
        ASSERT_NO_FATAL_FAILURE(install(m, c.download));
        EXPECT_EQ(m.state().kind, Kind::ready) << m.state().message.toStdString();
        EXPECT_NE(m.model(), nullptr);
        if (c.installedUnchanged) {
            EXPECT_EQ(readFile(ModelManager::compiledPath()), compiled);
        }
        // Only the model and its checksum are left in the data directory.
        EXPECT_EQ(installedFiles(), (QStringList{"LaMa.ptc", "LaMa.ptc.sha256"}));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
        // Clears the folder for the next case, so that a model left from this one can't be
        // mistaken for the next one's.
        m.deleteModel();
    }
}

TEST_F(ModelManagerTest, RejectedDownloadsFailAndKeepTheInstalledModel) {
    const QByteArray model = test::tinyModelBytes();
    // A sibling of the folders that archives are unpacked into, so an entry named
    // ../outside/evil.pt would land here if it were followed.
    const QString outside = QDir::tempPath() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString html = "<!DOCTYPE html><html><body>Not here</body></html>";
    struct Case {
        const char* name;
        QByteArray download;
        QString message; // empty: the compiler's description after the prefix
    };
    // A link is refused for being a link, wherever it points and whether or not a usable model
    // lies beside it, and the message names the first one stored. Take the pair that escapes
    // together: a/up leads to the top of the unpacked tree. Read as text, a/up/../.. is that same
    // top, but followed on disk it starts there and climbs two folders further. Checking each
    // target's text alone would miss this.
    const Case cases[] = {
        {"zip without a model",
         test::ZipBuilder().file("README.txt", "hi").file("LaMa.onnx", "x").bytes(), noModel},
        {"corrupt zip", QByteArray("PK\x03\x04 this is not really a zip archive"), damagedArchive},
        {"zip whose model fails its CRC", withBrokenCrc(model), damagedArchive},
        {"empty zip", test::ZipBuilder().bytes(), noModel},
        {"HTML page", html.toUtf8(), {}},
        {"empty file", QByteArray(), {}},
        {"entry climbing out with ..",
         test::ZipBuilder().file("../outside/evil.pt", model).file("LaMa.pt", model).bytes(),
         refusedName("../outside/evil.pt")},
        {"entry with an absolute path",
         test::ZipBuilder().file(outside + "/evil.pt", model).file("LaMa.pt", model).bytes(),
         refusedName(outside + "/evil.pt")},
        {"write through a link to an absolute directory",
         test::ZipBuilder().symlink("out", outside).file("out/evil.pt", model).bytes(),
         refusedLink("out")},
        {"write through a link climbing out",
         test::ZipBuilder().symlink("out", "../outside").file("out/evil.pt", model).bytes(),
         refusedLink("out")},
        {"link to a file outside",
         test::ZipBuilder().symlink("LaMa.pt", outside + "/secret.pt").bytes(),
         refusedLink("LaMa.pt")},
        {"relative link climbing out",
         test::ZipBuilder().directory("a/").symlink("a/LaMa.pt", "../../outside/secret.pt").bytes(),
         refusedLink("a/LaMa.pt")},
        // Files that load but do not bind, or that take the runtime down: refused before the
        // rename, so the installed model stays.
        {"model that does not bind", test::savedBytes([](const std::string& p) {
             test::saveScriptModule(p, "def forward(self, image):\n    return image\n");
         }),
         invalidPrefix + "Unexpected model inputs (need an image and a mask)."},
        {"model whose code crashes the loader",
         test::savedBytes([](const std::string& p) { test::saveDeeplyNestedModel(p); }),
         invalidPrefix + "The model engine stopped unexpectedly (Segmentation fault)."},
        {"model with damaged constants",
         test::savedBytes(
             [](const std::string& p) { test::saveCorruptedConstantsModel(p, 20, 6); }),
         {}},
        {"zip holding a junk compiled model",
         test::ZipBuilder().file("LaMa.ptc", "PK\x03\x04 junk").bytes(),
         {}},
        // Each link's text stays inside on its own; followed one after the other they leave.
        {"two links that escape together",
         test::ZipBuilder()
             .symlink("a/up", "..")
             .symlink("a/esc", "up/../..")
             .file("a/esc/outside/evil.pt", model)
             .bytes(),
         refusedLink("a/up")},
        {"a link beside a real model",
         test::ZipBuilder().symlink("a/up", "..").file("LaMa.pt", model).bytes(),
         refusedLink("a/up")},
        {"zip whose only model is a resource fork",
         test::ZipBuilder().file("__MACOSX/LaMa.pt", model).file("._LaMa.pt", model).bytes(),
         noModel},
    };
    // A model that would load, so following the link would end in ready and not in some unrelated
    // failure. It is also the only entry that may be found in this folder after each case.
    ASSERT_TRUE(test::writeFile(outside + "/secret.pt", model));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelManager m;
        // Each case first installs a good model, so that the rejection has something to preserve.
        ASSERT_NO_FATAL_FAILURE(install(m, model));
        ASSERT_EQ(m.state().kind, Kind::ready);
        // Read back from disk and not taken from the download, because compiling may change the
        // bytes.
        const QByteArray installed = readFile(ModelManager::compiledPath());
        ASSERT_NO_FATAL_FAILURE(install(m, c.download));
        EXPECT_EQ(m.state().kind, Kind::failed);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(m.state().message.startsWith(invalidPrefix))
                << m.state().message.toStdString();
            EXPECT_GT(m.state().message.size(), invalidPrefix.size());
        } else {
            EXPECT_EQ(m.state().message, c.message);
        }
        EXPECT_EQ(readFile(ModelManager::compiledPath()), installed);
        EXPECT_EQ(installedFiles(), (QStringList{"LaMa.ptc", "LaMa.ptc.sha256"}));
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"secret.pt"});
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty())
            << test::ourTemporaryItems().join(", ").toStdString();
        // The first manager stays in the failed state, so it can't tell whether the kept files are
        // usable. A new one reads them from disk, and reaches ready only if the model and its
        // checksum still belong together.
        ModelManager again;
        ASSERT_TRUE(waitUntil([&] { return settled(again); }));
        EXPECT_EQ(again.state().kind, Kind::ready) << again.state().message.toStdString();
    }
}

TEST_F(ModelManagerTest, AChangedInstalledModelIsReportedDamagedBeforeAnyEngineParsesIt) {
    {
        // Installed through the manager, unlike with installFile, so that a checksum is written as
        // well. The manager is gone before the file is altered, since a living one notices changes
        // to the installed model.
        ModelManager m;
        ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
        ASSERT_EQ(m.state().kind, Kind::ready);
    }
    QByteArray bytes = readFile(ModelManager::compiledPath());
    // Flips bits in the middle byte and keeps the length, so the size can't give the change away.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    ASSERT_TRUE(test::writeFile(ModelManager::compiledPath(), bytes));
    ModelManager m;
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    ASSERT_EQ(m.state().kind, Kind::failed);
    EXPECT_EQ(m.state().message,
              "The model couldn't be loaded: the file is damaged (it changed since it was "
              "installed). You can delete it and download it again.");
    m.deleteModel();
    // The checksum has to go together with the model: left behind, it would condemn a different
    // model put there later.
    EXPECT_TRUE(installedFiles().isEmpty()) << installedFiles().join(", ").toStdString();
}

TEST_F(ModelManagerTest, AnInstalledModelThatCrashesTheLoaderFailsAtEveryStart) {
    // There is no checksum here, so the file gets as far as the loader. That the test goes on
    // after the crash shows that it doesn't take this process down.
    installFile(test::savedBytes([](const std::string& p) { test::saveDeeplyNestedModel(p); }));
    // The second round shows that the first failure changed nothing on disk: the same file gives
    // the same answer at the next start.
    for (int start = 0; start < 2; ++start) {
        ModelManager m;
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        ASSERT_EQ(m.state().kind, Kind::failed);
        EXPECT_EQ(m.state().message, "The model couldn't be loaded: the file is damaged or not a "
                                     "model. You can delete it and download it again.");
        // The engine's own words are kept apart in detail, while the message stays general. During
        // an installation the same words follow the prefix in the message itself.
        EXPECT_EQ(m.state().detail, "The model engine stopped unexpectedly (Segmentation fault).");
        EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));
    }
}

TEST_F(ModelManagerTest, AnInstallThatRunsOutOfSpaceSaysSoAndKeepsTheOldModel) {
    // The data folder on a small disk of its own.
    test::SmallDisk disk(2 << 20);
    // Mounting a disk may not be possible where the tests run. The test is then skipped, as it
    // would prove nothing on a disk with plenty of room.
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    // Declared after the disk and before the manager. Locals are destroyed in reverse order, so
    // the manager goes first, then the variable is restored, and only then does the disk
    // disappear.
    const test::ScopedEnv dataHome("XDG_DATA_HOME", disk.path().toLocal8Bit());
    const QString dir = QFileInfo(ModelManager::compiledPath()).absolutePath();
    ModelManager m;
    ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
    ASSERT_EQ(m.state().kind, Kind::ready);
    const QByteArray installed = readFile(ModelManager::compiledPath());
    struct Case {
        const char* name;
        QByteArray download;
    };
    // The two cases run out of space at different stages. The first download is 3 MB against a
    // disk of 2 MB in total, so its size alone is enough to refuse it. The second is a few lines
    // of script, but its constant holds 1 x 3 x 1000 x 1000 floats of 4 bytes, or 12,000,000
    // bytes, which shows only once it has been compiled.
    const Case cases[] = {
        // Larger than the free space: refused before compiling.
        {"large download", QByteArray(3 << 20, 'x')},
        // Small, but freezing makes a 12 MB constant: the compiled file fills the disk.
        {"growing compile", test::savedBytes([](const std::string& p) {
             test::saveScriptModule(p, "def forward(self, image, mask):\n"
                                       "    return image * torch.ones(1, 3, 1000, 1000)\n");
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(install(m, c.download));
        ASSERT_EQ(m.state().kind, Kind::failed);
        EXPECT_TRUE(
            m.state().message.startsWith("Not enough disk space to install the model: it needs "))
            << m.state().message.toStdString();
        // The message has to name the folder that is short of space, as the temporary folder can
        // be on another disk.
        EXPECT_TRUE(m.state().message.contains(" MB free in " + dir + ", and "))
            << m.state().message.toStdString();
        EXPECT_EQ(readFile(ModelManager::compiledPath()), installed);
        EXPECT_EQ(installedFiles(), (QStringList{"LaMa.ptc", "LaMa.ptc.sha256"}));
    }
    {
        // A new manager confirms that what remains after both failures is a complete model and not
        // just the same bytes.
        ModelManager again;
        ASSERT_TRUE(waitUntil([&] { return settled(again); }));
        EXPECT_EQ(again.state().kind, Kind::ready) << again.state().message.toStdString();
    }
}

TEST_F(ModelManagerTest, AFullDiskWhileUnpackingSaysSo) {
    test::SmallDisk disk(8 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    // Only the temporary folder moves to the small disk. The data folder stays where it was, so
    // unpacking is the step that runs short.
    const test::ScopedEnv tmp("TMPDIR", disk.path().toLocal8Bit());
    // Stored before the filler is sized, so any room it takes on the disk is already counted in
    // the spare bytes.
    const QString download =
        test::storeAsDownload(test::ZipBuilder().file("LaMa.pt", test::tinyModelBytes()).bytes());
    // All but 64 kB taken, less than the disk's reserve.
    ASSERT_TRUE(
        test::writeFile(disk.path() + "/filler",
                        QByteArray(StorageFile::spareBytes(disk.path(), 0) - (64 << 10), 'f')));
    ModelManager m;
    m.compileAndInstall(download);
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    EXPECT_EQ(m.state().kind, Kind::failed);
    // The disk, not the model, is what it blames.
    EXPECT_TRUE(m.state().message.startsWith(
        "Couldn't unpack the model: Not enough disk space in " + disk.path() + "/quillo-x-"))
        << m.state().message.toStdString();
    EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
}

TEST_F(ModelManagerTest, AFileWhereTheDataFolderBelongsIsNamed) {
    const QString folder = QFileInfo(ModelManager::compiledPath()).absolutePath();
    // A plain file now occupies the path of the folder, so the folder can't be created.
    ASSERT_TRUE(test::writeFile(folder, "not a folder"));
    ModelManager m;
    // Not wrapped in ASSERT_NO_FATAL_FAILURE: an early return would skip the removal at the end.
    install(m, test::tinyModelBytes());
    EXPECT_EQ(m.state(), ModelManager::State::failed("Couldn't install the model: " + folder +
                                                     " is a file, not a folder."));
    // SetUp clears a directory tree, and a plain file at this path isn't one, so it would stay in
    // the way of the tests that follow.
    QFile::remove(folder);
}

TEST_F(ModelManagerTest, AModelThatFailsOnlyWherePaintIsIsRefusedBeforeTheRename) {
    ModelManager m;
    ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
    ASSERT_EQ(m.state().kind, Kind::ready);
    const QByteArray installed = readFile(ModelManager::compiledPath());
    // With an empty mask the module returns the image and looks fine. With any paint it pads 4000
    // pixels on the left and right by reflection, which torch refuses unless the image is wider
    // than that. A trial run with an empty mask would let this model through, so the installation
    // has to try a painted one too.
    const QByteArray paintBreaks = test::savedBytes([](const std::string& p) {
        test::saveScriptModule(p,
                               "def forward(self, image, mask):\n"
                               "    if bool(mask.sum() > 0.0):\n"
                               "        return torch.reflection_pad2d(image, [4000, 4000, 0, 0])\n"
                               "    return image\n");
    });
    ASSERT_NO_FATAL_FAILURE(install(m, paintBreaks));
    ASSERT_EQ(m.state().kind, Kind::failed);
    EXPECT_TRUE(m.state().message.startsWith(invalidPrefix)) << m.state().message.toStdString();
    EXPECT_GT(m.state().message.size(), invalidPrefix.size());
    EXPECT_EQ(readFile(ModelManager::compiledPath()), installed);
}

TEST_F(ModelManagerTest, DeleteRemovesOnlyFilesAndLinksAndSaysWhatItLeft) {
    const QString model = ModelManager::compiledPath();
    // A folder of the model's name, with something in it.
    ASSERT_TRUE(QDir().mkpath(model));
    ASSERT_TRUE(test::writeFile(model + "/keep.txt", "mine"));
    {
        ModelManager m;
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        m.deleteModel();
        ASSERT_EQ(m.state().kind, Kind::failed);
        EXPECT_EQ(m.state().message, "Couldn't delete the model: " + model +
                                         " isn't a model file (a folder, or a special file), so "
                                         "it was left as it is.");
        EXPECT_EQ(readFile(model + "/keep.txt"), "mine");
    }
    // Frees the name for the link. The data folder around it stays, and the link needs it.
    QDir(model).removeRecursively();
    // A link is removed itself, never what it points to.
    const QString target = QDir::tempPath() + "/link-target.ptc";
    ASSERT_TRUE(test::writeFile(target, "elsewhere"));
    ASSERT_TRUE(QFile::link(target, model));
    ModelManager m;
    ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    m.deleteModel();
    EXPECT_EQ(m.state(), ModelManager::State{});
    // Asks about the link itself, because exists() would follow it and answer for the target.
    EXPECT_FALSE(QFileInfo(model).isSymLink());
    EXPECT_EQ(readFile(target), "elsewhere");
    QFile::remove(target);
}

TEST_F(ModelManagerTest, DeleteDoesNotWaitForAnInstallationUnderWay) {
    ModelManager m;
    ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
    ASSERT_EQ(m.state().kind, Kind::ready);
    // What an installation elsewhere holds from its compile to its last rename.
    const FolderLock installing(QFileInfo(ModelManager::compiledPath()).absolutePath(),
                                FolderLock::Mode::exclusive);
    // Taken only after the manager's own installation has ended, since that needs the same lock.
    // It is held until the test returns, so a deletion that waited for it would never come back.
    ASSERT_TRUE(installing.isLocked());
    m.deleteModel();
    EXPECT_EQ(m.state(), ModelManager::State::failed(
                             "Couldn't delete the model: another installation of the model is "
                             "under way. Try again when it has ended."));
    EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));
}

TEST_F(ModelManagerTest, OnAReadOnlyDiskDeleteAndInstallSayItIsTheDisk) {
    test::SmallDisk disk(4 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    const test::ScopedEnv dataHome("XDG_DATA_HOME", disk.path().toLocal8Bit());
    const QString folder = QFileInfo(ModelManager::compiledPath()).absolutePath();
    {
        ModelManager m;
        ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
        ASSERT_EQ(m.state().kind, Kind::ready);
    }
    ASSERT_TRUE(disk.makeReadOnly());
    const QString readOnly = folder + " is on a read-only disk.";
    {
        ModelManager m;
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        m.deleteModel();
        EXPECT_EQ(m.state(), ModelManager::State::failed("Couldn't delete the model: " + readOnly));
        EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));
        // The helper expects loading first, so this also shows that the read-only disk is reported
        // as the outcome of the installation and not by a refusal to start.
        ASSERT_NO_FATAL_FAILURE(install(m, test::tinyModelBytes()));
        EXPECT_EQ(m.state(),
                  ModelManager::State::failed("Couldn't install the model: " + readOnly));
    }
}

TEST_F(ModelManagerTest, TheChecksumReadsOnlyARegularFileOfAModelsSize) {
    const QString model = ModelManager::compiledPath();
    const QString sum = ModelChecksum::pathFor(model);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).absolutePath()));
    const QString notAFile = "The model couldn't be loaded: the installed file isn't a regular "
                             "file. You can delete it and download it again.";
    struct Case {
        const char* name;
        std::function<void()> make;
        QString message;
    };
    // The first two can't be read to an end: opening a pipe that has no writer blocks, and
    // /dev/zero never runs out. The sparse file claims 50 x 2^30 = 53,687,091,200 bytes while
    // using next to no disk space. In the last case the model is good, but a checksum that exists
    // and can't be used counts as a mismatch; only a missing one is let pass.
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(model), 0600), 0); }, notAFile},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", model)); }, notAFile},
        {"a huge sparse file",
         [&] {
             QFile f(model);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The cast comes before the shift because the result doesn't fit into a 32-bit int.
             ASSERT_TRUE(f.resize(qint64(50) << 30));
         },
         "The model couldn't be loaded: the installed file is larger than a model can be "
         "(2.4 GB). You can delete it and download it again."},
        {"a checksum that is a pipe",
         [&] {
             ASSERT_TRUE(test::writeFile(model, test::tinyModelBytes()));
             ASSERT_EQ(::mkfifo(QFile::encodeName(sum), 0600), 0);
         },
         "The model couldn't be loaded: the file is damaged (it changed since it was "
         "installed). You can delete it and download it again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made. Removing a link or a pipe removes that entry only,
        // so /dev/zero isn't touched. In the first round there is nothing to remove and the result
        // is ignored.
        QFile::remove(model);
        QFile::remove(sum);
        // An assertion inside make returns only from its lambda, so the wrapper is needed to stop
        // the test as well.
        ASSERT_NO_FATAL_FAILURE(c.make());
        ModelManager m;
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        EXPECT_EQ(m.state().message, c.message);
    }
    QFile::remove(model);
    QFile::remove(sum);
}

TEST_F(ModelManagerTest, TwoInstallsAtOnceLeaveAMatchingPair) {
    // The two models must differ. With equal bytes their checksums would be equal too, and a mixed
    // pair would go unnoticed.
    const QByteArray green = test::savedBytes([](const std::string& p) { test::saveFillModel(p); });
    const QByteArray red =
        test::savedBytes([](const std::string& p) { test::saveFillModel(p, 1, 0, 0); });
    // The first installation to put its model in place waits there until the other one has
    // ended, or, when the other one can't end meanwhile, a while.
    std::atomic<int> ended{0};
    std::atomic<bool> first{true};
    // The model and its checksum are put in place by separate renames, and this hook runs between
    // them. Without a lock, one installation could place its first file, the other both of its
    // own, and the first then its second file, leaving one's model with the other's checksum. The
    // pause makes that order likely.
    ModelInstaller::setBetweenRenamesForTesting([&] {
        // The exchange returns true to exactly one caller, so the second installation runs
        // straight through.
        if (first.exchange(false)) {
            // At most 200 x 10 ms, so about 2 seconds. The limit is needed because the other
            // installation may be waiting for this one, and then neither would end.
            for (int i = 0; i < 200 && ended == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    {
        ModelManager a;
        ModelManager b;
        // Counts signals and not installations, which is enough, since the hook only asks whether
        // the count is still zero.
        QObject::connect(&a, &ModelManager::stateChanged, [&] { ended += settled(a) ? 1 : 0; });
        QObject::connect(&b, &ModelManager::stateChanged, [&] { ended += settled(b) ? 1 : 0; });
        a.compileAndInstall(test::storeAsDownload(green));
        b.compileAndInstall(test::storeAsDownload(red));
        ASSERT_TRUE(waitUntil([&] { return settled(a) && settled(b); }));
        EXPECT_EQ(a.state().kind, Kind::ready) << a.state().message.toStdString();
        EXPECT_EQ(b.state().kind, Kind::ready) << b.state().message.toStdString();
    }
    // The hook refers to locals of this test, so it is taken out before they go and before another
    // test installs anything.
    ModelInstaller::setBetweenRenamesForTesting({});
    // Both managers reported ready for their own model. Only a fresh load from disk checks the
    // model that was left against the checksum that was left.
    ModelManager after;
    ASSERT_TRUE(waitUntil([&] { return settled(after); }));
    EXPECT_EQ(after.state().kind, Kind::ready) << after.state().message.toStdString();
}

TEST_F(ModelManagerTest, AModelInstalledOrDeletedElsewhereIsNoticed) {
    // Created before anything is installed and never called again, so each later change of its
    // state comes from noticing the files.
    ModelManager watching;
    ASSERT_EQ(watching.state().kind, Kind::notDownloaded);
    {
        ModelManager other;
        ASSERT_NO_FATAL_FAILURE(install(other, test::tinyModelBytes()));
        ASSERT_EQ(other.state().kind, Kind::ready);
        // Waits for ready itself: notDownloaded already counts as settled, so settled() would be
        // true at once.
        ASSERT_TRUE(waitUntil([&] { return watching.state().kind == Kind::ready; }));
        EXPECT_NE(watching.model(), nullptr);
        other.deleteModel();
    }
    ASSERT_TRUE(waitUntil([&] { return watching.state().kind == Kind::notDownloaded; }));
    EXPECT_EQ(watching.model(), nullptr);
}

TEST_F(ModelManagerTest, InstallingANamedFileKeepsTheReserveAndNamesTheFile) {
    // Fixed before TMPDIR changes below, so the source stays off the small disk.
    const QString source = QDir::tempPath() + "/given.pt";
    ASSERT_TRUE(test::writeFile(source, "<html>not a model</html>"));
    {
        ModelManager m;
        m.installFile(source);
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
        ASSERT_EQ(m.state().kind, Kind::failed);
        EXPECT_TRUE(m.state().message.startsWith("given.pt isn't a valid TorchScript model: "))
            << m.state().message.toStdString();
        // The file belongs to the user and is only copied, so it outlives the failure. A file
        // handed to compileAndInstall is consumed instead.
        EXPECT_TRUE(QFileInfo::exists(source));
    }
    test::SmallDisk disk(4 << 20);
    if (!disk.isMounted()) {
        // Skipping returns from the test at once, so the file has to be removed first.
        QFile::remove(source);
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    ASSERT_TRUE(test::writeFile(source, QByteArray(3 << 20, 'x')));
    // Declared outside the block because its message is read after TMPDIR has been restored.
    ModelManager m;
    {
        const test::ScopedEnv tmp("TMPDIR", disk.path().toLocal8Bit());
        ModelManager::DownloadLimits limits;
        // The file's 3 MB would fit the nominal 4 MB of the disk, but with 2 MB kept in reserve 5
        // MB are needed. The refusal therefore comes from the reserve and not from a full disk.
        limits.diskReserve = 2 << 20;
        m.setDownloadLimits(limits);
        m.installFile(source);
        ASSERT_TRUE(waitUntil([&] { return settled(m); }));
    }
    EXPECT_TRUE(m.state().message.startsWith("Couldn't copy " + source +
                                             " to the temporary folder: Not enough disk space in " +
                                             disk.path()))
        << m.state().message.toStdString();
    // No partial copy may stay behind when the space runs out.
    EXPECT_TRUE(QDir(disk.path()).isEmpty());
    QFile::remove(source);
}

TEST_F(ModelManagerTest, InstallAfterCancelOnlyRemovesTheFile) {
    ModelManager m;
    // Nothing is being downloaded here, yet the cancellation is remembered and applies to the file
    // handed over next.
    m.cancelDownload();
    // Attached after the cancellation, so that only signals from the installation are counted.
    QSignalSpy changes(&m, &ModelManager::stateChanged);
    const QString stored = test::storeAsDownload(test::tinyModelBytes());
    m.compileAndInstall(stored);
    // Checked without waiting: the state must not even pass through loading, which the signal
    // count confirms.
    EXPECT_EQ(m.state().kind, Kind::notDownloaded);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
}

} // namespace
} // namespace quillo
