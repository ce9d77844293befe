// The group rebuild's report lines, through an Output.
#pragma once

#include "rebuild/rebuild_events.h"
#include "report/output.h"

namespace zarn {

// Receives the events of a group rebuild through the RebuildReporter interface and turns them into
// text for one Output. It adds no state beyond the reference to that Output, so a handler has only
// its own arguments to work from.
class RebuildLines : public RebuildReporter {
 public:
  // Binds `out` without taking ownership, so the Output must outlive this object.
  explicit RebuildLines(Output& out) : out_(out) {}
  void scan_started(RebuildScan scan) override;
  void refused(RebuildRefusal why) override;
  void small_file_removed(const std::string& path) override;
  void user_number_started(int user_number) override;
  void model_found(const ModelEntry& model, const char* field) override;
  void model_renamed(RenameReason why, const ModelEntry& model, const std::string& new_name) override;
  void stamp_failed(const std::string& path) override;
  void key_renumbered(const char* old_key, const char* new_key) override;
  void key_not_renumbered(const char* key) override;
  void user_claimed(const char* user, int models) override;
  void claimed_user_refused() override;
  void models_moved(int users, int user_number, const char* user) override;
  void user_written(const char* user, uint32_t models) override;
  void group_rebuilt(const char* group, int users) override;

 private:
  // Formats like printf and writes the text with put_store_text; line_end
  // as put_message takes it.
  void put(int16_t line_end, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // A reference can't be rebound, so an object keeps its Output for life and the class has no copy
  // assignment.
  Output& out_;
};

}  // namespace zarn
