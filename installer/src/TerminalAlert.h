// An alert on a text terminal, for hosts without a graphical display.
#pragma once

#include <cstdio>

#include "installer/src/Platform.h"

namespace fennic {

// Writes `alert` to `out` (title, body, then the buttons numbered from 1) and, when `in` is given,
// asks for a button until one is chosen: its number or its exact label answers 1000 + index; an empty
// line chooses the only button of a one-button alert. Returns kNoAnswer when `in` is null or ends
// before a choice.
ModalResponse terminalAlert(std::FILE* in, std::FILE* out, const Alert& alert);

}  // namespace fennic
