/*
 * Backs the TClipboard interface with the Qt clipboard. Every write copies what the clipboard
 * holds now, adds one format to the copy and hands the copy back to the clipboard, so formats set
 * earlier stay beside the new one. CF_BITMAP maps to the clipboard image, sent and received as a
 * BMP file image; every other format maps to the MIME type that MimeTypeForFormat builds.
 */
#include "platform/qt/QtClipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <memory>

namespace vex {

namespace {

QClipboard* Board() {
    return QGuiApplication::clipboard();
}

QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// A copy of what the clipboard holds now, to add one more format to.
std::unique_ptr<QMimeData> CopyOfCurrent() {
    auto copy = std::make_unique<QMimeData>();
    const QMimeData* cur = Board()->mimeData();
    // With nothing on the clipboard, the new format starts on an empty MIME set.
    if (!cur) return copy;
    if (cur->hasImage()) copy->setImageData(cur->imageData());
    for (const QString& f : cur->formats()) {
        // Image entries are skipped because setImageData above already carries the image.
        if (f == QLatin1String("application/x-qt-image") || f.startsWith(QLatin1String("image/"))) continue;
        copy->setData(f, cur->data(f));
    }
    return copy;
}

}  // namespace

std::string MimeTypeForFormat(TClipboardFormat format) {
    // CF_BITMAP has no MIME type of its own; callers send it through Qt's image calls instead.
    if (format == CF_BITMAP) return "";
    std::string name = ClipboardFormatName(format);
    // A named format keeps its name, so "GIF Image" becomes
    // application/x-qt-windows-mime;value="GIF Image", while an unnamed id 0x1234 gives
    // application/x-vexamo-format-4660.
    if (!name.empty()) return "application/x-qt-windows-mime;value=\"" + name + "\"";
    return "application/x-vexamo-format-" + std::to_string(format);
}

bool TQtClipboard::HasFormat(TClipboardFormat format) const {
    const QMimeData* m = Board()->mimeData();
    if (!m) return false;
    if (format == CF_BITMAP) return m->hasImage();
    return m->hasFormat(QString::fromStdString(MimeTypeForFormat(format)));
}

std::vector<uint8_t> TQtClipboard::GetData(TClipboardFormat format) const {
    const QMimeData* m = Board()->mimeData();
    if (!m) return {};
    QByteArray bytes;
    if (format == CF_BITMAP) {
        if (!m->hasImage()) return {};
        QImage image = qvariant_cast<QImage>(m->imageData());
        if (image.isNull()) return {};
        // The QBuffer writes into bytes, so the encoded BMP ends up in the returned vector.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
    } else {
        bytes = m->data(QString::fromStdString(MimeTypeForFormat(format)));
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TQtClipboard::SetData(TClipboardFormat format, std::vector<uint8_t> data) {
    std::unique_ptr<QMimeData> m = CopyOfCurrent();
    if (format == CF_BITMAP) {
        QImage image = QImage::fromData(ToBytes(data), "BMP");
        // Bytes that do not decode as BMP set no image, but the copied formats still replace the
        // clipboard's contents.
        if (!image.isNull()) m->setImageData(image);
    } else {
        m->setData(QString::fromStdString(MimeTypeForFormat(format)), ToBytes(data));
    }
    Board()->setMimeData(m.release());  // the clipboard takes ownership
}

void TQtClipboard::Clear() {
    Board()->clear();
}

TClipboard* InstallQtClipboard() {
    // A function-local static, so every call installs the same object, which lives until the
    // process ends.
    static TQtClipboard clipboard;
    SetClipboard(&clipboard);
    return &clipboard;
}

}  // namespace vex
