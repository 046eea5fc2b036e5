/*
 * Paints the program's icon, a folder with a magnifying lens and a red pulse, into any box, and
 * builds the logo card from it. DrawProgramIcon draws on a 32 by 32 grid that it scales onto the
 * box it is given. ProgramIcon renders that drawing at several pixel sizes into one QIcon.
 * LogoPixmap puts the same drawing beside the title and the name.
 */
#include "ui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace dirmon {

// The translate and the scale map grid points onto the box. For the 44 by 44 box at (6, 8), the
// scale is 1.375, so grid point (2, 8) lands at (8.75, 19). The save and restore give the caller
// back its painter's transform, pen and brush.
void DrawProgramIcon(QPainter& painter, const QRectF& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 32.0, box.height() / 32.0);

  // The folder: a back panel with its tab, and a front panel.
  QPainterPath back;
  back.moveTo(2, 8);
  back.lineTo(2, 6.5);
  back.quadTo(2, 5, 3.5, 5);
  back.lineTo(11, 5);
  back.lineTo(13.5, 7.5);
  back.lineTo(26.5, 7.5);
  back.quadTo(28, 7.5, 28, 9);
  back.lineTo(28, 25);
  back.lineTo(2, 25);
  back.closeSubpath();
  painter.setPen(QPen(QColor(0x9a, 0x6b, 0x10), 0.8));
  painter.setBrush(QColor(0xe8, 0xb0, 0x3a));
  painter.drawPath(back);

  // The gradient runs in grid units over the front panel's height, which spans 10.5 to 26.
  QLinearGradient front(0, 11, 0, 26);
  front.setColorAt(0, QColor(0xff, 0xd8, 0x6e));
  front.setColorAt(1, QColor(0xf2, 0xb8, 0x3c));
  QPainterPath panel;
  panel.moveTo(2, 26);
  panel.lineTo(4.2, 11.5);
  panel.quadTo(4.4, 10.5, 5.5, 10.5);
  panel.lineTo(29.5, 10.5);
  panel.quadTo(30.6, 10.5, 30.4, 11.6);
  panel.lineTo(28, 26);
  panel.closeSubpath();
  // The back panel's pen is still set, so the front panel gets the same outline.
  painter.setBrush(front);
  painter.drawPath(panel);

  // The lens, over the folder's lower right corner: a blue glass with a
  // highlight, on a dark handle.
  painter.setPen(QPen(QColor(0x33, 0x33, 0x3a), 3.2, Qt::SolidLine, Qt::RoundCap));
  // The handle is drawn before the glass, so the glass covers its inner end.
  painter.drawLine(QPointF(25.2, 25.2), QPointF(30, 30));
  // The gradient's centre sits up and to the left of the ellipse's centre (21, 20.5), which places
  // the light highlight there.
  QRadialGradient glass(QPointF(19.5, 19), 8);
  glass.setColorAt(0, QColor(0xd6, 0xf0, 0xff));
  glass.setColorAt(0.7, QColor(0x6c, 0xb4, 0xec));
  glass.setColorAt(1, QColor(0x2f, 0x7c, 0xc4));
  painter.setPen(QPen(QColor(0x24, 0x3c, 0x5c), 1.8));
  painter.setBrush(glass);
  painter.drawEllipse(QPointF(21, 20.5), 6.2, 6.2);
  // A pulse across the glass: something changed.
  painter.setPen(QPen(QColor(0xd9, 0x2b, 0x2b), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPointF pulse[] = {{16.2, 21}, {18.4, 21}, {19.6, 17.6}, {21.4, 23.6}, {22.8, 19.8}, {25.8, 19.8}};
  painter.drawPolyline(pulse, 6);
  painter.restore();
}

namespace {

QPixmap IconPixmap(int size) {
  QPixmap pixmap(size, size);
  // Without the transparent fill, the corners outside the folder would show the pixmap's
  // uninitialised content.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  DrawProgramIcon(painter, QRectF(0, 0, size, size));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  // Each size is painted separately, so Qt picks a drawn pixmap instead of scaling a single one.
  for (int size : {16, 22, 24, kIconSize, 48, 64, 128}) icon.addPixmap(IconPixmap(size));
  return icon;
}

QPixmap LogoPixmap() {
  QPixmap pixmap(kLogoWidth, kLogoHeight);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // A rounded card with a soft blue ground.
  QLinearGradient ground(0, 0, 0, kLogoHeight);
  ground.setColorAt(0, QColor(0xf4, 0xf9, 0xff));
  ground.setColorAt(1, QColor(0xd4, 0xe6, 0xf8));
  painter.setPen(QPen(QColor(0x8d, 0xb2, 0xd8), 1));
  painter.setBrush(ground);
  // The half-pixel inset puts the one-pixel pen on whole pixels, inside the pixmap.
  painter.drawRoundedRect(QRectF(0.5, 0.5, kLogoWidth - 1, kLogoHeight - 1), 6, 6);

  DrawProgramIcon(painter, QRectF(6, 8, 44, 44));

  QFont title = painter.font();
  title.setPixelSize(17);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(0x1d, 0x3f, 0x66));
  // Title and name fill the icon's vertical span from 8 to 52: the title takes 8 to 34 and the
  // name takes 34 to 52.
  painter.drawText(QRectF(52, 8, 82, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("目录监控"));

  QFont name = painter.font();
  name.setPixelSize(12);
  name.setBold(false);
  name.setItalic(true);
  painter.setFont(name);
  painter.setPen(QColor(0x4a, 0x6a, 0x8c));
  painter.drawText(QRectF(53, 34, 80, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dirmon"));
  return pixmap;
}

}  // namespace dirmon
