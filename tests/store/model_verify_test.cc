// The comparison of a model's files with the group's history: which event
// counts for a key, and what the files found say against it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/file_hash.h"
#include "store/group_history.h"
#include "store/model_verify.h"

namespace zarn::testing {
namespace {

// Hashes the bytes of the text itself, without a terminating null, so equal texts give equal
// hashes and the tests can stand for file contents without writing any file.
FileHash hash_of(const std::string& text) { return hash_bytes(text.data(), text.size()); }

// Builds an event of group GRP1. Callers pass "-" as the hash of an operation that records none,
// and an empty key for one that concerns a whole user or group. Unless a time is given, events
// share the same one.
HistoryEvent event(const char* operation, const char* user, const char* key, const std::string& hash,
                   const char* time = "2026-12-25T08:00:00Z") {
  HistoryEvent e;
  e.time = time;
  e.operation = operation;
  e.group = "GRP1";
  e.user = user;
  e.key = key;
  e.hash = hash;
  return e;
}

// The history's form of a model whose file holds "old" and that has no revisions. Compared with
// new_files() it is wrong twice: the model file differs and revision 3 was never recorded.
const std::string kOld = history_hash_field(hash_of("old"), {});
const std::string kNew = history_hash_field(hash_of("new"), {{3, hash_of("rev")}});

// The files of a model holding "new" and revision 3 "rev".
ModelFileHashes new_files() {
  ModelFileHashes f;
  // Must stay in step with kNew: revision number 3 there is the file "r03" here, with the same
  // content. If either changed alone, the cases that expect ok would come out as changed.
  f.files = {{"xxx", hash_of("new")}, {"r03", hash_of("rev")}};
  return f;
}

// Whatever last() finds for the user and key goes straight into compare_model_files, so each case
// tests the choice of event through its verdict. An event chosen wrongly shows, because kOld leads
// to changed and kNew to ok.
TEST(RecordedModels, TheLastEventOfAKeyCountsForItsUser) {
  struct Case {
    const char* what;
    std::vector<HistoryEvent> events;
    const char* user;
    VerifyResult want;
  };
  // The events of a case share one time, so only their order in the vector tells which is last. In
  // the case of a key used again, the import of kOld must no longer count: the later kNew matches
  // new_files() and gives ok.
  const std::vector<Case> cases = {
      {"no event", {}, "SMITH", VerifyResult::unrecorded},
      {"one import", {event("import", "SMITH", "000001", kNew)}, "SMITH", VerifyResult::ok},
      {"the key used again after a delete",
       {event("import", "SMITH", "000001", kOld), event("delete", "SMITH", "000001", "-"),
        event("import", "SMITH", "000001", kNew)},
       "SMITH", VerifyResult::ok},
      {"a delete last", {event("import", "SMITH", "000001", kNew), event("delete", "SMITH", "000001", "-")}, "SMITH",
       VerifyResult::unrecorded},
      {"a replace last", {event("import", "SMITH", "000001", kNew), event("replace", "SMITH", "000001", kOld)},
       "SMITH", VerifyResult::changed},
      {"keys compared without case", {event("import", "SMITH", "00000a", kNew)}, "smith", VerifyResult::ok},
      {"the key last held by another user", {event("import", "JONES", "000001", kNew)}, "SMITH",
       VerifyResult::unrecorded},
      {"events without a key say nothing of it",
       {event("import", "SMITH", "000001", kNew), event("new user", "SMITH", "", "-"),
        event("restore", "", "", "-")},
       "SMITH", VerifyResult::ok},
      {"the user removed since",
       {event("import", "SMITH", "000001", kNew), event("user removed", "SMITH", "", "-")}, "SMITH",
       VerifyResult::unrecorded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordedModels recorded(c.events);
    // Only the case with this exact text looks up "00000A", against a recorded "00000a"; its user
    // differs in case too. Rewording the case's name without changing this line would look up
    // "000001" and find nothing recorded.
    const std::string key = std::string(c.what) == "keys compared without case" ? "00000A" : "000001";
    EXPECT_EQ(compare_model_files(key, new_files(), recorded.last(c.user, key)).result, c.want);
  }
}

// A key the history once hashed, whose model has no recorded hash for its
// key and user now, is changed, and says why; one never hashed stays
// unrecorded.
TEST(JudgeModel, AKeyOnceHashedWithoutAHashNowIsChanged) {
  struct Case {
    const char* what;
    std::vector<HistoryEvent> events;
    VerifyResult want;
    const char* detail;
    const char* since;
  };
  // Two different times, so that the expected `since` shows which event is reported: the one that
  // took the recorded hash away (t2), not the import that once gave it (t1).
  const char* t1 = "2026-12-25T08:00:00Z";
  const char* t2 = "2026-12-26T08:00:00Z";
  const std::vector<Case> cases = {
      {"never hashed", {event("delete", "SMITH", "000001", "-", t1)}, VerifyResult::unrecorded, "", ""},
      {"hashed, then deleted", {event("import", "SMITH", "000001", kNew, t1), event("delete", "SMITH", "000001", "-", t2)},
       VerifyResult::changed, "qv000001.xxx has no recorded hash since the delete of its key", t2},
      {"hashed, then the user removed",
       {event("import", "SMITH", "000001", kNew, t1), event("user removed", "SMITH", "", "-", t2)},
       VerifyResult::changed, "qv000001.xxx has no recorded hash since its user was removed", t2},
      {"removed, then imported again",
       {event("import", "SMITH", "000001", kOld, t1), event("user removed", "SMITH", "", "-", t1),
        event("import", "SMITH", "000001", kNew, t2)},
       VerifyResult::ok, "", ""},
      {"hashed for another user last",
       {event("import", "SMITH", "000001", kNew, t1), event("import", "JONES", "000001", kNew, t2)},
       VerifyResult::changed, "qv000001.xxx has no recorded hash since the import of its key by user JONES", t2},
      {"another user's removal says nothing of it",
       {event("import", "SMITH", "000001", kNew, t1), event("user removed", "JONES", "", "-", t2)}, VerifyResult::ok,
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedModels recorded;
    // The filter is set before any event is added. It names only SMITH's key, yet the cases need
    // more to get through: the import of the same key by JONES, and the removal of SMITH, which
    // carries no key.
    recorded.keep_only({{"SMITH", "000001"}});
    for (const HistoryEvent& e : c.events) recorded.add(e);
    // judge_model looks up the event itself. A delete after an import is changed here, while
    // compare_model_files, given only the last event, calls the same history unrecorded in the
    // test above.
    const VerifyFinding f = judge_model("SMITH", "000001", new_files(), recorded);
    EXPECT_EQ(f.result, c.want);
    EXPECT_EQ(f.detail, c.detail);
    EXPECT_EQ(f.since, c.since);
  }
  // Keys and users not kept say nothing.
  RecordedModels only_other;
  // Only key 000002 is kept, so the import of 000001 added next must leave no trace, neither as a
  // key once hashed nor as a last event.
  only_other.keep_only({{"SMITH", "000002"}});
  only_other.add(event("import", "SMITH", "000001", kNew));
  EXPECT_FALSE(only_other.hashed("000001"));
  EXPECT_EQ(only_other.last("SMITH", "000001"), nullptr);
}

TEST(CompareModelFiles, NamesEveryFileThatDiffersIsNewOrIsGone) {
  const HistoryEvent last = event("import", "SMITH", "000001", kNew, "2026-12-25T09:10:11Z");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, FileHash>> files;
    VerifyResult want;
    const char* detail;
  };
  // Files are matched by name, not by content: in the last case r04 holds the very "rev" recorded
  // for r03, and is still new, while r03 with "x" differs. Several findings are joined by a comma
  // in one detail.
  const std::vector<Case> cases = {
      {"as written", {{"xxx", hash_of("new")}, {"r03", hash_of("rev")}}, VerifyResult::ok, ""},
      {"the model file differs", {{"xxx", hash_of("other")}, {"r03", hash_of("rev")}}, VerifyResult::changed,
       "qv000001.xxx differs"},
      {"a revision file gone", {{"xxx", hash_of("new")}}, VerifyResult::changed, "qv000001.r03 is gone"},
      {"a revision file new and one differing",
       {{"xxx", hash_of("new")}, {"r03", hash_of("x")}, {"r04", hash_of("rev")}}, VerifyResult::changed,
       "qv000001.r03 differs, qv000001.r04 is new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileHashes found;
    found.files = c.files;
    const VerifyFinding f = compare_model_files("000001", found, &last);
    EXPECT_EQ(f.result, c.want);
    EXPECT_EQ(f.detail, c.detail);
    if (c.want == VerifyResult::changed) {
      // The time is that of the recorded event the files were compared with; the names of the
      // files stay in `detail` and are not part of this text.
      EXPECT_EQ(f.text(), "changed since 2026-12-25T09:10:11Z (not by these programs)");
    }
  }
  // Damage is told whatever the history holds.
  ModelFileHashes damaged;
  // No files are listed here, yet the verdict is damaged both with a recorded event and with none,
  // so damage comes before any comparison.
  damaged.damage = "model file qv000001.xxx is missing";
  EXPECT_EQ(compare_model_files("000001", damaged, &last).text(), "damaged: model file qv000001.xxx is missing");
  EXPECT_EQ(compare_model_files("000001", damaged, nullptr).result, VerifyResult::damaged);
}

TEST(ModelHeadProblem, AHeaderMustHoldTheEntryAreaAndTheKey) {
  std::vector<uint8_t> head(64, ' ');
  // The key takes bytes 44 to 49, counted from 0, without a terminating null. A head of 52 bytes
  // would therefore hold the whole key, but it is refused below because the header needs 53.
  std::memcpy(head.data() + 24 + 20, "000001", 6);
  EXPECT_EQ(model_head_problem("qv000001.xxx", head.data(), 64, 2048, "000001"), "");
  EXPECT_EQ(model_head_problem("qv000001.xxx", head.data(), 64, 2048, "000002"),
            "model file qv000001.xxx carries the key 000001 in its header, not 000002");
  EXPECT_EQ(model_head_problem("qv000001.xxx", head.data(), 52, 52, "000001"),
            "model file qv000001.xxx is too short to hold its header (52 bytes, a header needs 53)");
  // A tagged file's header begins 8 bytes further on.
  std::vector<uint8_t> tagged(64, ' ');
  std::memcpy(tagged.data(), "VER", 3);
  // With the tag the key starts at byte 52 instead of 44, and the least size grows from 53 to 61:
  // 64 bytes are enough, 60 are one too few.
  std::memcpy(tagged.data() + 8 + 24 + 20, "000001", 6);
  EXPECT_EQ(model_head_problem("qv000001.xxx", tagged.data(), 64, 64, "000001"), "");
  EXPECT_NE(model_head_problem("qv000001.xxx", tagged.data(), 60, 60, "000001"), "");
}

}  // namespace
}  // namespace zarn::testing
