#include "provisioning/ModelChecksum.h"

#include "provisioning/ModelText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace quillo {

QString ModelChecksum::pathFor(const QString& model) {
    return model + QStringLiteral(".sha256");
}

// OpenSSL's SHA-256 uses the CPU's SHA instructions where it has them: ten times the speed of
// Qt's, and the check runs before every load of a model of some 200 MB.
Expected<QByteArray> ModelChecksum::of(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return failure(QCoreApplication::translate("ModelChecksum", "Couldn't read the model: %1")
                           .arg(f.errorString()));
    }
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't compute the model's checksum."));
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const qint64 n = f.read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            return failure(
                QCoreApplication::translate("ModelChecksum", "Couldn't read the model: %1")
                    .arg(f.errorString()));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't compute the model's checksum."));
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

Expected<void> ModelChecksum::write(const QString& model, const QString& checksumFile) {
    const Expected<QByteArray> sum = of(model);
    if (!sum) {
        return failure(sum.error());
    }
    QFile out(checksumFile);
    const QByteArray line = sum.value() + '\n';
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(line) != line.size() ||
        !out.flush()) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't write the model's checksum: %1")
                .arg(out.errorString()));
    }
    return {};
}

Expected<void> ModelChecksum::verify(const QString& model) {
    QFile stored(pathFor(model));
    if (!stored.exists()) {
        return {};
    }
    if (!stored.open(QIODevice::ReadOnly)) {
        return failure(ModelText::installedDamaged());
    }
    const QByteArray expected = stored.read(256).trimmed();
    const Expected<QByteArray> actual = of(model);
    if (!actual || actual.value() != expected) {
        return failure(ModelText::installedDamaged());
    }
    return {};
}

} // namespace quillo
