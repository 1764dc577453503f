// The Qt image plugin through QImageReader, as kimageformats' readtest reads its formats: every
// sample against cod decode's PNG from a random-access and a sequential device, reduced sizes, the
// recognition table, files of other formats, damaged files and (Qt 6) the allocation limit.
#include <gtest/gtest.h>

#include <QBuffer>
#include <cstring>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "quorvane/quorvane.h"

namespace {

QTemporaryDir* scratch = nullptr;

std::vector<QString> Samples() {
  std::vector<QString> paths;
  const QDir dir(QStringLiteral(QV_SAMPLES_DIR));
  for (const QString& name : dir.entryList({QStringLiteral("*.cod")}, QDir::Files, QDir::Name))
    paths.push_back(dir.filePath(name));
  return paths;
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// cod decode's picture of a file (with extra options), read back through Qt's PNG reader, as RGB.
QImage CodDecode(const QString& path, const QStringList& options = {}) {
  const QString out = scratch->filePath(QStringLiteral("reference.png"));
  QProcess cod;
  cod.start(QStringLiteral(QV_COD_TOOL), QStringList{QStringLiteral("decode"), path, QStringLiteral("-o"), out} + options);
  EXPECT_TRUE(cod.waitForFinished(60000));
  EXPECT_EQ(cod.exitCode(), 0) << cod.readAllStandardError().toStdString();
  QImage picture(out, "png");
  QFile::remove(out);
  return picture.convertToFormat(QImage::Format_RGB888);
}

// A device that cannot seek, as a network reply or a pipe is: its bytes once, in order.
class SequentialDevice : public QIODevice {
 public:
  explicit SequentialDevice(const QByteArray& bytes) : bytes_(bytes) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 n = qMin(most, qint64(bytes_.size()) - at_);
    memcpy(data, bytes_.constData() + at_, size_t(n));
    at_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 at_ = 0;
};

void ExpectSamePixels(const QImage& got, const QImage& want, const std::string& what) {
  ASSERT_FALSE(got.isNull()) << what;
  ASSERT_EQ(got.size(), want.size()) << what;
  const QImage rgb = got.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < want.height(); ++y)
    ASSERT_EQ(0, memcmp(rgb.constScanLine(y), want.constScanLine(y), size_t(want.width()) * 3)) << what << ", row " << y;
}

TEST(QtReadtest, EverySampleReadsAsCodDecodesItFromEitherDevice) {
  for (const QString& path : Samples()) {
    const std::string name = path.toStdString();
    const QImage want = CodDecode(path);
    QImageReader fromFile(path);
    ASSERT_TRUE(fromFile.canRead()) << name << ": " << fromFile.errorString().toStdString();
    EXPECT_EQ(fromFile.format(), QByteArray("cod"));
    EXPECT_EQ(fromFile.size(), want.size()) << name;  // from the header, before the read
    ExpectSamePixels(fromFile.read(), want, name + " from a file");
    SequentialDevice stream(Contents(path));
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    QImageReader fromStream(&stream);
    ASSERT_TRUE(fromStream.canRead()) << name;
    ExpectSamePixels(fromStream.read(), want, name + " from a sequential device");
  }
}

TEST(QtReadtest, ScaledSizesComeFromThePyramid) {
  for (const QString& path : Samples()) {
    const QByteArray bytes = Contents(path);
    qv_info info;
    ASSERT_EQ(qv_get_info(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), &info), QV_OK);
    // A pyramid level's own size is exactly cod decode --scale's picture.
    for (int shift = 1; shift <= info.levels; shift += 2) {
      const unsigned long unit = 1ul << shift;
      const QSize level(int((info.width + unit - 1) / unit), int((info.height + unit - 1) / unit));
      QImageReader reader(path);
      ASSERT_TRUE(reader.supportsOption(QImageIOHandler::ScaledSize));
      reader.setScaledSize(level);
      ExpectSamePixels(reader.read(), CodDecode(path, {QStringLiteral("--scale"), QStringLiteral("1/%1").arg(unit)}),
                       path.toStdString() + " at 1/" + std::to_string(unit));
    }
    // Any other size is given exactly.
    for (const QSize& size : {QSize(100, 77), QSize(1, 1), QSize(int(info.width) + 9, 40)}) {
      QImageReader reader(path);
      reader.setScaledSize(size);
      const QImage got = reader.read();
      EXPECT_EQ(got.size(), size) << path.toStdString();
    }
  }
}

// tests/data/recognition.tsv: each tag over a file of its version; canRead follows the verdict.
TEST(QtReadtest, RecognitionFollowsTheTable) {
  QFile table(QStringLiteral(QV_RECOGNITION_TABLE));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
  const QByteArray carrier = Contents(Samples().front());
  int rows = 0;
  while (!table.atEnd()) {
    const QByteArray line = table.readLine().chopped(1);
    if (line.isEmpty() || line.startsWith('#') || line.startsWith("tag\t")) continue;
    const QList<QByteArray> fields = line.split('\t');
    ASSERT_EQ(fields.size(), 3) << line.toStdString();
    QByteArray tag;
    for (int at = 0; at < fields[0].size(); ++at) {
      if (fields[0][at] == '\\' && fields[0].mid(at + 1, 1) == "x") {
        tag.append(char(fields[0].mid(at + 2, 2).toInt(nullptr, 16)));
        at += 3;
      } else if (fields[0][at] == '\\') {
        tag.append(fields[0][++at]);
      } else {
        tag.append(fields[0][at]);
      }
    }
    ASSERT_EQ(tag.size(), 8) << line.toStdString();
    QBuffer buffer;
    buffer.setData(tag + carrier.mid(8));
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.canRead() && reader.format() == "cod", fields[1] == "accept") << line.toStdString();
    ++rows;
  }
  EXPECT_GT(rows, 10);
}

TEST(QtReadtest, OtherFormatsAreNotTakenForCod) {
  QImage png(4, 4, QImage::Format_RGB888);
  png.fill(Qt::red);
  QBuffer pngBytes;
  ASSERT_TRUE(pngBytes.open(QIODevice::ReadWrite));
  ASSERT_TRUE(png.save(&pngBytes, "png"));
  const QByteArray others[] = {pngBytes.data(), QByteArray("ZYN2.5 is the tag's start, but this is text\n"),
                               QByteArray(), QByteArray("ZYN2")};
  for (const QByteArray& bytes : others) {
    QBuffer buffer;
    buffer.setData(bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_NE(reader.format(), QByteArray("cod")) << bytes.left(16).toStdString();
    QBuffer forced;
    forced.setData(bytes);
    ASSERT_TRUE(forced.open(QIODevice::ReadOnly));
    QImageReader asCod(&forced, "cod");
    EXPECT_TRUE(asCod.read().isNull());
  }
}

TEST(QtReadtest, DamagedFilesReadAsTheLibraryAllows) {
  const QString path = Samples().front();
  const QByteArray bytes = Contents(path);
  // Cut inside the last plane: read, the rest of that plane as zeros, and marked.
  QBuffer cut;
  cut.setData(bytes.left(bytes.size() - 64));
  ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
  QImageReader reader(&cut);
  const QImage picture = reader.read();
  ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(picture.text(QStringLiteral("truncated")), QStringLiteral("true"));
  // The header alone, or a header cut short: no picture.
  for (int keep : {8, 40, 300}) {
    QBuffer damaged;
    damaged.setData(bytes.left(keep));
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    QImageReader damagedReader(&damaged, "cod");
    EXPECT_TRUE(damagedReader.read().isNull()) << keep;
  }
}

// A file padded far beyond its coded data is read only as far as its picture needs.
TEST(QtReadtest, PaddedFilesAreReadOnlyAsFarAsNeeded) {
  const QString path = Samples().front();
  const QString padded = scratch->filePath(QStringLiteral("padded.cod"));
  ASSERT_TRUE(QFile::copy(path, padded));
  QFile file(padded);
  ASSERT_TRUE(file.resize(qint64(64) << 20));  // sparse: zeros to 64 MiB
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QImageReader reader(&file);
  ExpectSamePixels(reader.read(), CodDecode(path), "padded");
  EXPECT_LT(file.pos(), file.size() / 2);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
TEST(QtReadtest, TheAllocationLimitHolds) {
  // A picture of 2 MB (1024 x 683 RGB), made by cod encode.
  QImage source(1024, 683, QImage::Format_RGB888);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  const QString ppm = scratch->filePath(QStringLiteral("large.ppm")), cod = scratch->filePath(QStringLiteral("large.cod"));
  ASSERT_TRUE(source.save(ppm, "ppm"));
  QProcess encode;
  encode.start(QStringLiteral(QV_COD_TOOL), {QStringLiteral("encode"), ppm, QStringLiteral("-o"), cod, QStringLiteral("--quiet")});
  ASSERT_TRUE(encode.waitForFinished(60000));
  ASSERT_EQ(encode.exitCode(), 0) << encode.readAllStandardError().toStdString();
  const int saved = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);
  EXPECT_TRUE(QImageReader(cod).read().isNull());
  QImageReader::setAllocationLimit(64);
  EXPECT_EQ(QImageReader(cod).read().size(), source.size());
  QImageReader::setAllocationLimit(saved);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir dir;
  scratch = &dir;
  return RUN_ALL_TESTS();
}
