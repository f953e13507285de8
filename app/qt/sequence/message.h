// How a part of the Sequence window speaks: a line in the window's message
// line, red when something went wrong.
#pragma once

#include <QString>
#include <functional>

using SayFn = std::function<void(const QString& text, bool fault)>;
