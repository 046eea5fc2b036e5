// The window's message boxes: modal, only an OK button, no icon.
//
// Every box the windows show goes through ShowMessage, so tests can answer
// it instead of a person (a box that waits for a click would hang them).
#pragma once

#include <functional>
#include <string_view>

#include <QString>

#include "ui/window_text.h"

class QWidget;

namespace dirmon {

// Titles of the boxes (UTF-8).
inline constexpr char kNoticeTitle[] = "提示:";
inline constexpr char kInfoTitle[] = "信息:";
// The caption of a box's only button.
inline constexpr char kOkText[] = "确定";
// The narrowest a box is shown. A window manager puts the box's title in a
// bar with its icon and buttons; a box only as wide as a short text
// ("导出成功！") would cut its title there.
inline constexpr int kMessageBoxMinimumWidth = 260;

// Shows `text` titled `title` and returns when it has been confirmed.
// `owner` may be null (the box is then modal for the whole program).
void ShowMessage(QWidget* owner, const QString& title, const QString& text);

namespace testing {
// While an answer routine is set, ShowMessage hands each box to it and
// returns at once instead of showing the box. An empty routine shows boxes
// again.
using MessageAnswer = std::function<void(const QString& title, const QString& text)>;
void AnswerMessages(MessageAnswer answer);
}  // namespace testing

}  // namespace dirmon
