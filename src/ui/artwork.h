// The program's icon and logo, drawn here rather than loaded from files.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace dirmon {

inline constexpr int kIconSize = 32;
inline constexpr int kLogoWidth = 137;
inline constexpr int kLogoHeight = 61;

// A folder watched through a lens, 32 x 32 (with other sizes for the tray
// and the task bar). The window's icon and the tray icon.
QIcon ProgramIcon();

// Draws the icon into the square `box` on a transparent ground. Coordinates
// are scaled from a 32-unit grid, so every size is drawn, not resampled; the
// icon files installed for the desktop are drawn by this function too.
void DrawProgramIcon(QPainter& painter, const QRectF& box);

// The icon beside the program's name, 137 x 61: the picture box's logo.
QPixmap LogoPixmap();

}  // namespace dirmon
