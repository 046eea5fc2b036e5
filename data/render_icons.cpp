// Writes the program's icon as the files a desktop looks up in its icon
// theme: a PNG per size under SIZExSIZE/apps/ and an SVG under
// scalable/apps/, all drawn by the same routine as the window's icon.
//
//   dirmon-render-icons OUTDIR NAME SIZE...
//
// Runs at build time. It paints into QImage and QSvgGenerator only, which
// need no display and no application object.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgGenerator>

#include <cstdio>
#include <cstdlib>

#include "ui/artwork.h"

namespace {

// The SVG's own grid; a scalable icon is drawn at whatever size is asked.
constexpr int kSvgSize = 256;

bool Fail(const QString& message) {
  std::fprintf(stderr, "dirmon-render-icons: %s\n", qPrintable(message));
  return false;
}

bool MakeDirectory(const QString& dir) {
  return QDir().mkpath(dir) || Fail(QStringLiteral("cannot create %1").arg(dir));
}

bool WritePng(const QString& outDir, const QString& name, int size) {
  const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
  if (!MakeDirectory(dir)) return false;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    dirmon::DrawProgramIcon(painter, QRectF(0, 0, size, size));
  }
  const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
  return image.save(file, "PNG") || Fail(QStringLiteral("cannot write %1").arg(file));
}

bool WriteSvg(const QString& outDir, const QString& name) {
  const QString dir = outDir + QStringLiteral("/scalable/apps");
  if (!MakeDirectory(dir)) return false;
  const QString file = QStringLiteral("%1/%2.svg").arg(dir, name);
  QSvgGenerator svg;
  svg.setFileName(file);
  svg.setSize(QSize(kSvgSize, kSvgSize));
  svg.setViewBox(QRect(0, 0, kSvgSize, kSvgSize));
  svg.setTitle(QStringLiteral("目录监控"));
  QPainter painter;
  if (!painter.begin(&svg)) return Fail(QStringLiteral("cannot write %1").arg(file));
  dirmon::DrawProgramIcon(painter, QRectF(0, 0, kSvgSize, kSvgSize));
  return painter.end() || Fail(QStringLiteral("cannot write %1").arg(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dirmon-render-icons OUTDIR NAME SIZE...\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "dirmon-render-icons: not a size: %s\n", argv[i]);
      return 2;
    }
    if (!WritePng(outDir, name, size)) return 1;
  }
  return WriteSvg(outDir, name) ? 0 : 1;
}
