#include "provisioning/ModelChecksum.h"

#include "provisioning/ModelText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace quillo {

QString ModelChecksum::pathFor(const QString& model) {
    return model + QStringLiteral(".sha256");
}

Expected<QByteArray> ModelChecksum::of(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return failure(QStringLiteral("Couldn't read the model: ") + f.errorString());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) {
        return failure(QStringLiteral("Couldn't read the model: ") + f.errorString());
    }
    return hash.result().toHex();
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
        return failure(QStringLiteral("Couldn't write the model's checksum: ") + out.errorString());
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
