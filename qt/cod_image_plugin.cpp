#include "qt/cod_image_plugin.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>
#include <memory>

namespace {

// Enough of a file for its picture's size and levels (they come within the first 40 bytes).
constexpr qint64 kHeaderPeek = 4096;
// What read() takes of a file first; a decode that needs more gets twice as much each time.
constexpr qint64 kFirstRead = qint64(16) << 20;

// The smallest pyramid level still at least wanted: the largest such shift.
int ShiftFor(const qv_info& info, const QSize& wanted) {
  int shift = 0;
  while (shift < info.levels) {
    const unsigned long unit = 1ul << (shift + 1);
    if ((info.width + unit - 1) / unit < static_cast<unsigned long>(wanted.width()) ||
        (info.height + unit - 1) / unit < static_cast<unsigned long>(wanted.height()))
      break;
    ++shift;
  }
  return shift;
}

}  // namespace

bool CodImageHandler::CanRead(QIODevice* device) {
  if (!device) return false;
  // The version tag as the decoder reads it: bytes 4 and 6 (separator, revision letter) are free.
  const QByteArray tag = device->peek(8);
  return tag.size() == 8 && tag.startsWith("ZYN2") && tag[5] >= '3' && tag[5] <= '5' && tag[7] == 'Z';
}

bool CodImageHandler::canRead() const {
  if (!CanRead(device())) return false;
  setFormat("cod");
  return true;
}

const qv_info* CodImageHandler::Header() const {
  if (headerState_ == 0) {
    headerState_ = -1;
    if (device()) {
      const QByteArray head = device()->peek(kHeaderPeek);
      qv_get_info(reinterpret_cast<const unsigned char*>(head.constData()), static_cast<size_t>(head.size()), &info_);
      if (info_.known) headerState_ = 1;
    }
  }
  return headerState_ == 1 ? &info_ : nullptr;
}

QVariant CodImageHandler::option(ImageOption option) const {
  const qv_info* info = Header();
  if (!info) return QVariant();
  switch (option) {
    case Size:
      return QSize(static_cast<int>(info->width), static_cast<int>(info->height));
    case ScaledSize:
      return scaledSize_;
    case ImageFormat:
      return info->colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    default:
      return QVariant();
  }
}

void CodImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool CodImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize || option == ImageFormat;
}

bool CodImageHandler::read(QImage* image) {
  if (!CanRead(device())) return false;
  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) return false;
  // The file is read only as far as its decode needs (a file may be padded far beyond its coded
  // data): kFirstRead bytes, then twice as much each time a decode of what is read reads past it.
  QByteArray file = device()->read(kFirstRead);
  bool whole = device()->atEnd();
  const auto readMore = [&] {
    const qint64 had = file.size();
    file.append(device()->read(qMax<qint64>(had, kFirstRead)));
    whole = device()->atEnd() || file.size() == had;
  };
  QImage picture;
  for (;;) {
    const auto* data = reinterpret_cast<const unsigned char*>(file.constData());
    const size_t size = static_cast<size_t>(file.size());
    qv_info info;
    const qv_status header = qv_get_info(data, size, &info);
    if (header == QV_ERROR_TRUNCATED && !whole) {  // the plane sections lie further on
      readMore();
      continue;
    }
    if (header != QV_OK) return false;  // a file cut before its last plane begins, or damaged
    if (static_cast<size_t>(info.padded_width) * info.padded_height > QV_DEFAULT_MAX_PIXELS) return false;
    if (picture.isNull()) {
      const bool scaled = scaledSize_.isValid() && !scaledSize_.isEmpty();
      qv_set_scale(decoder.get(), scaled ? ShiftFor(info, scaledSize_) : 0);
      unsigned long width = 0, height = 0;
      if (qv_output_size(decoder.get(), data, size, &width, &height) != QV_OK) return false;
      const QImage::Format format = info.colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
      const QSize pictureSize(static_cast<int>(width), static_cast<int>(height));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
      // The reader's allocation limit (QImageReader::setAllocationLimit) holds before anything is taken.
      if (!QImageIOHandler::allocateImage(pictureSize, format, &picture)) return false;
#else
      picture = QImage(pictureSize, format);
      if (picture.isNull()) return false;
#endif
    }
    const qv_status status = qv_decode_into(decoder.get(), data, size, info.colour ? QV_FORMAT_RGB : QV_FORMAT_GREY,
                                            picture.bits(), static_cast<size_t>(picture.bytesPerLine()),
                                            static_cast<size_t>(picture.sizeInBytes()), nullptr);
    if (status != QV_OK) return false;
    if (!qv_decoder_truncated(decoder.get())) break;
    if (whole) {
      // A file cut inside its last plane: the rest of that plane decoded as zeros, and said so.
      picture.setText(QStringLiteral("truncated"), QStringLiteral("true"));
      break;
    }
    readMore();
  }
  if (scaledSize_.isValid() && !scaledSize_.isEmpty() && picture.size() != scaledSize_)
    picture = picture.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  *image = picture;
  return true;
}

QImageIOPlugin::Capabilities CodImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "cod") return CanRead;
  if (!format.isEmpty() || !device || !device->isOpen()) return {};
  return device->isReadable() && CodImageHandler::CanRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* CodImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new CodImageHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? QByteArray("cod") : format);
  return handler;
}
