// A power cut at each host call in turn: the operation runs in a child
// process under a PowerCutHost that cuts the power at its n-th call, for
// n = 1, 2, ... until the operation ends before its cut; after each cut the
// drive is put back to what the cut left durable, and the check runs (the
// next lock holder mends, then the test looks). The run that ended is
// checked too, as a power cut just after the operation returned.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::testing {

// How the power goes at a point of the sweep.
enum class CutKind {
  power,              // before the call is made
  torn_write_lost,    // a write lands in part, then the power goes; the file
                      // keeps the bytes of its last sync
  torn_write_landed,  // as above, but the file as the prefix left it was
                      // written back just before
  torn_write_killed,  // a write lands in part and the process is killed:
                      // nothing else is lost (no restore)
  last_write_landed,  // before the call is made; of the writes made to each
                      // file since its last sync only the last one landed
                      // (a header written after its records, not they)
  names_landed,       // before the call is made; every name made, renamed
                      // or removed was durable at once (file bytes only at
                      // their syncs)
};

// The name of a kind in a parameterised test's name ("TornWriteLost"), and
// in gtest's account of the parameter.
std::string cut_kind_name(CutKind kind);
inline void PrintTo(CutKind kind, std::ostream* out) { *out << cut_kind_name(kind); }
struct CutKindTestName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return cut_kind_name(info.param);
  }
};

// What the operation reports as done, one line each, as it goes: what
// reached the report before the cut was reported.
class SweepReport {
 public:
  explicit SweepReport(int fd) : fd_(fd) {}
  void line(std::string_view text);

 private:
  int fd_;
};

struct SweepPoint {
  int64_t call = 0;      // the call the power went at (0: the run ended)
  std::string what;      // that call ("write_at", "rename")
  bool torn = false;     // a write was torn there
  std::vector<std::string> reported;  // the lines reported before the cut
};

struct PowerCutSweep {
  std::string tree;                               // the drive's root folder
  std::function<void()> setup;                    // before each point
  std::function<void(SweepReport&)> operation;    // in the child, under the double
  std::function<void(const SweepPoint&)> check;   // after the restore
  CutKind kind = CutKind::power;
};

struct SweepResult {
  int64_t points = 0;   // points run (the last one ended without its cut)
  int64_t checked = 0;  // points checked: with a torn kind, only writes
};

// Runs the sweep; stops at the first point whose check fails.
SweepResult run_power_cut_sweep(const PowerCutSweep& sweep);

}  // namespace zarn::testing
