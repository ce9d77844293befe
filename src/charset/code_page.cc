#include "charset/code_page.h"

#include <cstddef>
#include <cstring>

#include "charset/code_page_tables.h"
#include "platform/host.h"

namespace zarn {

const CodePageId working_code_page = CP_ACTIVE;

namespace {

using Converter = uint8_t (*)(uint8_t);

// The converter for a pair of resolved sets, or null when the pair has none.
Converter choose_converter(int16_t from, int16_t to) {
  switch (from) {
    case CP_STORE:
      if (to == CP_ANSI) return store_to_ansi;
      if (to == CP_437) return store_to_pc437;
      if (to == CP_850) return store_to_pc850;
      break;
    case CP_ANSI:
      if (to == CP_STORE) return ansi_to_store;
      if (to == CP_437) return ansi_to_pc437;
      if (to == CP_850) return ansi_to_pc850;
      break;
    case CP_437:
      if (to == CP_STORE) return pc437_to_store;
      if (to == CP_ANSI) return pc437_to_ansi;
      break;
    case CP_850:
      if (to == CP_STORE) return pc850_to_store;
      if (to == CP_ANSI) return pc850_to_ansi;
      break;
    default:
      break;
  }
  return nullptr;
}

int16_t resolve(ActiveCodePage& active, int16_t id) {
  return id == CP_ACTIVE ? static_cast<int16_t>(active.resolve()) : id;
}

}  // namespace

CodePageId ActiveCodePage::resolve() {
  if (!page_) page_ = query_active_code_page();
  return *page_;
}

char* convert_code_page(int16_t from, int16_t to, char* buffer, int16_t length, CodeConversion* status) {
  ActiveCodePage active;
  return convert_code_page(active, from, to, buffer, length, status);
}

char* convert_code_page(ActiveCodePage& active, int16_t from, int16_t to, char* buffer, int16_t length,
                        CodeConversion* status) {
  CodeConversion ignored = CodeConversion::done;
  if (status == nullptr) status = &ignored;
  *status = CodeConversion::done;
  if (from == to) return buffer;
  from = resolve(active, from);
  to = resolve(active, to);
  if (from == to) return buffer;

  // The count is kept wide so that a text longer than 16 bits can hold is
  // converted whole. A negative length gives nothing to convert.
  size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  if (length == 0) {
    count = buffer != nullptr ? std::strlen(buffer) : 0;
    if (count == 0) {
      *status = CodeConversion::empty;
      return nullptr;
    }
  } else if (buffer == nullptr) {
    *status = CodeConversion::empty;
    return nullptr;
  }

  Converter convert = choose_converter(from, to);
  if (convert == nullptr) {
    *status = CodeConversion::unsupported;
    return nullptr;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < count; ++i) bytes[i] = convert(bytes[i]);
  return buffer;
}

// The host keeps its answer for the run (the POSIX host reads its
// environment at the first question only), so that a conversion without an
// ActiveCodePage of its own costs a call and never a second look-up.
CodePageId query_active_code_page() {
  int code_page = 0;
  const bool known = host().global_code_page(&code_page);
  return known && code_page == 850 ? CP_850 : CP_437;
}

}  // namespace zarn
