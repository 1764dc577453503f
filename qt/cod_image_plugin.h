// The Qt image plugin for COD images (Qt 5 and Qt 6): QImageReader reads COD files through the
// library's public interface, at their own size or, with ScaledSize, from the smallest pyramid
// level at least that large.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

#include "quorvane/quorvane.h"

class CodImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  // The recognition rule of COD files on the first bytes of a device, which it does not consume.
  static bool CanRead(QIODevice* device);

 private:
  // What the header says, read once from the device's first bytes without consuming them.
  const qv_info* Header() const;

  mutable qv_info info_ = {};
  mutable int headerState_ = 0;  // 0: not read; 1: the size is known; -1: it cannot be read
  QSize scaledSize_;
};

class CodImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "cod.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
