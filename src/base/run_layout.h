// The drawing identifier layout of the running program, for the printing
// and rebuild code that formats names but is not yet handed the layout by
// its caller. The program sets it once, right after reading its settings;
// until then it is the default layout. New code takes a DrawingIdLayout as
// a parameter instead.
#pragma once

#include "base/drawing_id.h"

namespace zarn {

const DrawingIdLayout& run_drawing_id_layout();
void set_run_drawing_id_layout(const DrawingIdLayout& layout);

}  // namespace zarn
