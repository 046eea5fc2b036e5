// Paths as a person types them into the path box or gives them to
// `dirmon DIR`.
#pragma once

#include <QString>

namespace dirmon {

// `path` with a leading "~" (alone or before "/") as the home directory;
// anything else as it is.
QString ExpandHomePath(const QString& path);

}  // namespace dirmon
