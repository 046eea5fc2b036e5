#include "ui/window_placement.h"

#include <QScreen>

namespace dirmon {

bool CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return false;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
  return true;
}

}  // namespace dirmon
