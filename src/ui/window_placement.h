// Where the windows and their controls go.
#pragma once

#include <QString>
#include <QWidget>

namespace dirmon {

// Names a control as its window's form names it (a Chinese objectName such
// as "编辑框1", UTF-8) and puts it at its place in its parent, in client
// pixels.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Moves `window` so that its frame is centred on the free area of its
// screen (the area without panels). False, moving nothing, while the window
// has no screen yet; call it from the window's showEvent until it is true.
bool CentreOnScreen(QWidget* window);

// Gives `window` the outer size `outer` (frame included) once a window
// manager has framed it: the client area shrinks by the frame. Without a
// frame the client area is the whole outer size. Applied once, as soon as
// the frame is known; the person may resize the window freely afterwards.
void SetOuterSizeWhenFramed(QWidget* window, QSize outer);

// Gives every named control of `window` that shows no caption of its own an
// accessible name for screen readers: the caption of the label that
// introduces it (its buddy), else its name on the form. Controls that show a
// caption are left alone: the caption is their name, and follows it.
void NameControlsForScreenReaders(QWidget* window);

}  // namespace dirmon
