#include "watch/watch.h"
bool StartWatch(const std::string&, EventRoutine, StatusRoutine) { return false; }
void StopWatch() {}
std::string LastWatchError() { return {}; }
WatchStatus CurrentWatchStatus() { return {}; }
std::string WideNameToText(const uint8_t*, size_t) { return {}; }
namespace dirmon::testing { void PauseWatchReads(bool) {} }
