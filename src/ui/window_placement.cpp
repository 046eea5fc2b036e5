#include "ui/window_placement.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace dirmon {
namespace {

// Watches a window's events until its frame is known, then sets the outer
// size and goes.
class OuterSizeKeeper : public QObject {
 public:
  OuterSizeKeeper(QWidget* window, QSize outer) : QObject(window), m_window(window), m_outer(outer) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window manager frames a window after it is shown, and says how
    // wide the frame is later still: looked at again as the window is
    // moved, resized and painted, until it is known.
    const QEvent::Type type = event->type();
    if (watched == m_window && m_window->isVisible() && m_window->windowHandle() != nullptr &&
        (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint)) {
      const QMargins frame = m_window->windowHandle()->frameMargins();
      if (!frame.isNull()) {
        m_window->removeEventFilter(this);
        const QSize client(m_outer.width() - frame.left() - frame.right(),
                           m_outer.height() - frame.top() - frame.bottom());
        // Only the first size is the window's own; one the person chose
        // stays. The window keeps its centre where it was placed.
        if (client.isValid() && m_window->size() == m_outer) {
          const QPoint centre = m_window->frameGeometry().center();
          if (m_window->minimumSize() == m_window->maximumSize()) {
            m_window->setFixedSize(client);  // a window of fixed size stays so
          } else {
            m_window->resize(client);
          }
          QRect frameRect = m_window->frameGeometry();
          frameRect.setSize(m_outer);
          frameRect.moveCenter(centre);
          m_window->move(frameRect.topLeft());
        }
        deleteLater();
      }
    }
    return false;
  }

 private:
  QWidget* m_window;
  QSize m_outer;
};

QString BuddyCaption(const QWidget* window, const QWidget* control) {
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    if (label->buddy() == control) return label->text();
  }
  return {};
}

}  // namespace

bool CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return false;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
  return true;
}

void SetOuterSizeWhenFramed(QWidget* window, QSize outer) {
  window->resize(outer);
  new OuterSizeKeeper(window, outer);
}

void NameControlsForScreenReaders(QWidget* window) {
  for (QWidget* control : window->findChildren<QWidget*>()) {
    // Qt's own parts (viewports, scroll bars) are named "qt_…" or not at all.
    const QString name = control->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !control->accessibleName().isEmpty()) continue;
    // A caption names its control, and follows it when it changes.
    if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && label->pixmap().isNull()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && !button->text().isEmpty()) continue;
    if (auto* group = qobject_cast<QGroupBox*>(control); group != nullptr && !group->title().isEmpty()) continue;
    const QString buddy = BuddyCaption(window, control);
    control->setAccessibleName(buddy.isEmpty() ? name : QString(buddy).remove(QLatin1Char('&')));
  }
}

}  // namespace dirmon
