// zarnstore import's report of each model: a plain line, a row of a
// tab-separated table or an object of a JSON document, a progress line on a
// terminal, and the summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host.h"
#include "store/model_entry.h"
#include "transfer/import_outcomes.h"
#include "zarnstore/table_output.h"

namespace zarn {

struct ImportCounts {
  uint32_t models = 0;
  uint32_t written = 0;
  uint32_t replaced = 0;
  uint32_t skipped = 0;
  uint32_t failed = 0;
};

class ZarnstoreImportReport : public ImportReporter {
 public:
  struct Options {
    OutputForm form = OutputForm::lines;
    bool quiet = false;     // plain: only the failures
    bool dry_run = false;   // the outcomes are what the import would do
    bool progress = false;  // the progress line on the error stream
    bool utf8 = false;      // plain: names in UTF-8
    DrawingIdLayout layout;  // of the names printed
    // The clock the progress line is paced by.
    std::chrono::steady_clock::time_point (*now)() = [] { return host().steady_now(); };
  };
  explicit ZarnstoreImportReport(const Options& options);

  void stopped(ImportStop why) override { stop_ = why; }
  void journal_refused(const std::string& line) override { journal_refused_ = line; }
  void lock_lost(const ModelEntry* after, const std::string& lock_path, const std::string& why) override;
  // Why the import stopped before its end with its lock gone; empty when it did not.
  const std::string& lock_lost_text() const { return lock_lost_; }
  void recovery_pending() override { recovery_pending_ = true; }
  bool pending_recovery() const { return recovery_pending_; }
  void started(const StoreLocation& target, uint32_t selected) override;
  void carried(uint64_t bytes) override { pending_bytes_ = bytes; }
  void duplicate(const ModelEntry& model) override;
  void written(const ModelEntry& model, const WriteOutcome* outcome) override;

  // After the import: clears the progress line, then the summary (plain:
  // the summary line; tsv: the summary line on the error stream; json: the
  // whole document).
  void finish();

  const ImportCounts& counts() const { return counts_; }
  const std::optional<ImportStop>& stop() const { return stop_; }
  // Why the group's journal kept the import out; empty when it did not.
  const std::string& journal_refusal() const { return journal_refused_; }

 private:
  enum class Result : uint8_t { written, replaced, skipped, failed };
  void report(const ModelEntry& model, Result result, const std::string& reason, uint64_t bytes);
  std::string summary_line() const;
  void print_line(const std::string& text);
  void draw_progress(bool force);
  void clear_progress();

  Options options_;
  std::string target_;
  uint32_t selected_ = 0;
  ImportCounts counts_;
  uint64_t pending_bytes_ = 0;
  uint64_t bytes_ = 0;
  std::optional<ImportStop> stop_;
  std::string journal_refused_;
  std::string lock_lost_;
  bool recovery_pending_ = false;
  nlohmann::json models_ = nlohmann::json::array();
  bool out_is_terminal_ = false;
  bool progress_shown_ = false;
  std::string progress_text_;  // as last drawn
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zarn
