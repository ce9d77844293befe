/*
 * Stamps set-aside names with the current UTC time, compact form.
 */
#include "zarnstore/utc_stamp.h"

#include "base/utc_time.h"

namespace zarn {

std::string utc_stamp() { return utc_time_now(UtcForm::compact); }

}  // namespace zarn
