/*
 * Holds one layout for the whole process, built with its defaults at first use and overwritten in
 * place.
 */
#include "base/run_layout.h"

namespace zarn {

namespace {

DrawingIdLayout& run_layout() {
  static DrawingIdLayout layout;
  return layout;
}

}  // namespace

const DrawingIdLayout& run_drawing_id_layout() { return run_layout(); }

void set_run_drawing_id_layout(const DrawingIdLayout& layout) { run_layout() = layout; }

}  // namespace zarn
