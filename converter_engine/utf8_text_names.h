// The engine's and the models' names for the UTF-8 helpers of the platform library.
#pragma once

#include "kestrova_base/text/utf8_text.h"

namespace kestrova::engine {

using platform::decodeUtf8Lossy;
using platform::isValidUtf8;
using platform::isWhitespaceOrNewline;
using platform::trimWhitespaceAndNewlines;

} // namespace kestrova::engine
