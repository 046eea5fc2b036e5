// The options file "setting.ini": the four event-kind switches ShowCreated,
// ShowModified, ShowDeleted and ShowRenamed (base/globals.h), kept under the
// section "监视判断" as "1" (shown) or "0" (hidden). All of it runs on the
// window thread.
#pragma once

#include <string>
#include <string_view>

namespace dirmon {

// Names and values as stored in the file, code page 936 bytes.
inline constexpr std::string_view kOptionsSection = "\xBC\xE0\xCA\xD3\xC5\xD0\xB6\xCF";  // 监视判断
inline constexpr std::string_view kKeyCreated = "\xB4\xB4\xBD\xA8";          // 创建
inline constexpr std::string_view kKeyModified = "\xD0\xDE\xB8\xC4";         // 修改
inline constexpr std::string_view kKeyDeleted = "\xC9\xBE\xB3\xFD";          // 删除
inline constexpr std::string_view kKeyRenamed = "\xD6\xD8\xC3\xFC\xC3\xFB";  // 重命名
inline constexpr std::string_view kOptionOn = "1";
inline constexpr std::string_view kOptionOff = "0";

// DataDirectory() + "/setting.ini".
std::string OptionsFilePath();

// When nothing at all exists under the options file's name (not even a
// directory), creates it with "1" for "创建", "修改", "删除" and "重命名", in
// that order, in one step: the file appears with all four keys or not at
// all. When anything exists there, writes nothing, even if keys are missing.
// Also removes what interrupted saves left beside the file.
void WriteOptionDefaults();

// The content WriteOptionDefaults gives a new options file.
std::string OptionDefaultsText();

// The errno of the last WriteOptionDefaults that could not create the file;
// 0 when it created the file or found one.
int OptionDefaultsError();

// Sets each switch to 1 exactly when its key holds the text "1"; any other
// value, a missing key, section or file, or an unreadable file gives 0.
// False when there was no options file that could be read.
bool ReadMonitorOptions();

// The checked states of the settings window's boxes in the order "创建",
// "修改", "删除", "重命名". The switches are set first, so a write that
// fails still leaves the new values in the running program; the four keys
// are then written in one replacement of the file.
void SaveMonitorOptions(bool created, bool modified, bool deleted, bool renamed);

}  // namespace dirmon
