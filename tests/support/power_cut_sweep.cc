#include "support/power_cut_sweep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/testing/power_cut_host.h"
#include "support/child_process.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

PowerCutHost::Tear tear_of(CutKind kind) {
  switch (kind) {
    case CutKind::power:
    case CutKind::last_write_landed:
    case CutKind::names_landed: return PowerCutHost::Tear::none;
    case CutKind::torn_write_lost: return PowerCutHost::Tear::lost;
    case CutKind::torn_write_landed:
    case CutKind::torn_write_killed: return PowerCutHost::Tear::landed;
  }
  return PowerCutHost::Tear::none;
}

std::vector<std::string> lines_of(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The child's exit status when the double could not record the drive.
constexpr int kNoRecord = 3;

}  // namespace

void SweepReport::line(std::string_view text) {
  std::string l(text);
  l += '\n';
  // One write each, to a file opened for appending: a report is never half
  // there, and a child far ahead of its parent never waits on a pipe.
  if (::write(fd_, l.data(), l.size()) < 0) return;
}

SweepResult run_power_cut_sweep(const PowerCutSweep& sweep) {
  SweepResult result;
  TempDir work;
  const std::string shadow = work.path() + "/shadow";
  const std::string report = work.path() + "/report";
  EXPECT_EQ(::mkdir(shadow.c_str(), 0700), 0);
  const PowerCutHost::Tear tear = tear_of(sweep.kind);
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("power cut at host call " + std::to_string(n));
    sweep.setup();
    if (::testing::Test::HasFatalFailure()) break;
    const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const int status = in_child([&] {
      PowerCutHost cutting(host(), sweep.tree, shadow);
      if (!cutting.ok()) return kNoRecord;
      cutting.quiet_console(true);
      const bool landing = sweep.kind == CutKind::last_write_landed;
      if (landing) cutting.set_unsynced(PowerCutHost::Unsynced::last_landed);
      cutting.set_names_land_at_once(sweep.kind == CutKind::names_landed);
      ScopedHost use(&cutting);
      SweepReport out(fd);
      cutting.cut_at_call(n, tear);
      sweep.operation(out);
      // The power goes just after the end.
      if (landing) cutting.land_unsynced();
      return 0;
    });
    ::close(fd);
    ++result.points;
    EXPECT_NE(status, kNoRecord) << "the double could not record the drive";
    const std::optional<CutPoint> cut = read_cut_point(shadow);
    // A child that neither ended nor was cut died of something else.
    EXPECT_TRUE(status == 0 || cut) << "the operation died on its own (status " << status << ")";
    if (::testing::Test::HasFailure()) break;
    SweepPoint point;
    if (cut) {
      point.call = cut->call;
      point.what = cut->what;
      point.torn = cut->torn;
    }
    SCOPED_TRACE(cut ? "at " + point.what + (point.torn ? ", torn" : "") : std::string("after the end"));
    // With a torn kind, a point that is no write is a plain cut, which the
    // power sweep covers.
    if (!(cut && tear != PowerCutHost::Tear::none && !cut->torn)) {
      point.reported = lines_of(read_host_file(report));
      if (sweep.kind != CutKind::torn_write_killed) {
        EXPECT_EQ(restore_durable_state(sweep.tree, shadow), HostError::ok);
      }
      if (!::testing::Test::HasFailure()) sweep.check(point);
      ++result.checked;
    }
    if (::testing::Test::HasFailure() || !cut) break;
  }
  return result;
}

std::string cut_kind_name(CutKind kind) {
  switch (kind) {
    case CutKind::power: return "Power";
    case CutKind::torn_write_lost: return "TornWriteLost";
    case CutKind::torn_write_landed: return "TornWriteLanded";
    case CutKind::torn_write_killed: return "TornWriteKilled";
    case CutKind::last_write_landed: return "LastWriteLanded";
    case CutKind::names_landed: return "NamesLanded";
  }
  return "Unknown";
}

}  // namespace zarn::testing
