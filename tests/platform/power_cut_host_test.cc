// The power-cut double on real files: what each kind of change leaves after
// the power goes and the drive is put back to its durable state.
#include "platform/testing/power_cut_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "support/child_process.h"
#include "support/power_cut_sweep.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // "g/a.dat" -> bytes, "g/sub/" for a folder

// A step of a script that fails ends the child with this status.
constexpr int kStepFailed = 4;

void must(bool ok) {
  if (!ok) ::_exit(kStepFailed);
}
void must(HostError e) { must(e == HostError::ok); }

File make(std::string_view path) {
  File f;
  must(host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f));
  return f;
}
File make_in(Folder& folder, std::string_view name) {
  File f;
  must(folder.open(name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f));
  return f;
}
File open_rw(std::string_view path) {
  File f;
  must(host().open(path, kOpenRead | kOpenWrite, &f));
  return f;
}
Folder folder(std::string_view path) {
  Folder d;
  must(host().open_folder(path, &d));
  return d;
}
void put(File& f, const std::string& text) { must(f.write(text.data(), text.size()) == static_cast<int64_t>(text.size())); }
void put_at(File& f, int64_t at, const std::string& text) {
  must(f.write_at(at, text.data(), text.size()) == static_cast<int64_t>(text.size()));
}

// Every file (with its bytes) and folder (with a "/") below root.
Tree tree_of(const std::string& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      const std::vector<uint8_t> bytes = testing::read_host_file(it->path().string());
      tree[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

void put_tree(const std::string& root, const Tree& tree) {
  for (const auto& [rel, bytes] : tree) {
    if (rel.back() == '/')
      fs::create_directories(root + "/" + rel);
    else
      testing::write_host_file(root + "/" + rel, bytes);
  }
}

class PowerCut : public ::testing::Test {
 protected:
  PowerCut() { EXPECT_EQ(::mkdir(shadow_.c_str(), 0700), 0); }

  // Runs script in a child under the double: the power goes where the
  // script sets it, or just after its end. Gives the child's status (99:
  // cut) and puts the drive back to its durable state.
  int run_and_cut(const std::function<void(PowerCutHost&)>& script, bool restore = true) {
    const int status = testing::in_child([&] {
      PowerCutHost cutting(host(), drive_.root(), shadow_);
      if (!cutting.ok()) return 3;
      ScopedHost use(&cutting);
      script(cutting);
      return 0;
    });
    if (restore) {
      EXPECT_EQ(restore_durable_state(drive_.root(), shadow_), HostError::ok);
    }
    return status;
  }

  testing::TempDrive drive_{'C'};
  testing::TempDir work_;
  const std::string shadow_ = work_.path() + "/shadow";
};

struct Case {
  const char* name;
  Tree before;  // the drive when the double is made
  std::function<void()> script;
  Tree after;   // the whole drive after the cut
};

TEST_F(PowerCut, LeavesWhatWasMadeDurableAndNothingElse) {
  const Tree group = {{"g/", ""}};
  const std::vector<Case> cases = {
      {"a file written and not synced is empty",
       group,
       [] {
         Folder g = folder("C:\\G");
         File f = make_in(g, "a.dat");
         must(g.sync_names());
         put(f, "hello");
       },
       {{"g/", ""}, {"g/a.dat", ""}}},
      {"written, synced, written again: the synced bytes",
       group,
       [] {
         File f = make("C:\\G\\a.dat");
         put(f, "first");
         must(f.sync());
         put_at(f, 0, "second!");
         must(folder("C:\\G").sync_names());
         put(f, "more");
       },
       {{"g/", ""}, {"g/a.dat", "first"}}},
      {"bytes made durable without the metadata count as synced",
       group,
       [] {
         File f = make("C:\\G\\a.dat");
         put(f, "data");
         must(f.sync_data());
         must(f.truncate(1));
         must(folder("C:\\G").sync_names());
       },
       {{"g/", ""}, {"g/a.dat", "data"}}},
      {"a new name its folder did not sync is gone, though the file was synced",
       {{"g/", ""}, {"g/old.dat", "old"}},
       [] {
         File f = make("C:\\G\\a.dat");
         put(f, "new");
         must(f.sync());
       },
       {{"g/", ""}, {"g/old.dat", "old"}}},
      {"a file synced under a temporary name and put in place keeps its bytes",
       group,
       [] {
         Folder g = folder("C:\\G");
         File f = make_in(g, "t.tmp");
         put(f, "whole");
         must(f.sync());
         must(f.close());
         must(g.rename_new("t.tmp", "m.dat"));
         must(g.sync_names());
       },
       {{"g/", ""}, {"g/m.dat", "whole"}}},
      {"a rename its folder did not sync is undone",
       {{"g/", ""}, {"g/a.dat", "A"}, {"g/b.dat", "B"}},
       [] { must(folder("C:\\G").rename("a.dat", "b.dat")); },
       {{"g/", ""}, {"g/a.dat", "A"}, {"g/b.dat", "B"}}},
      {"a rename by path its folder did not sync is undone",
       {{"g/", ""}, {"g/a.dat", "A"}},
       [] { must(host().rename("C:\\G\\A.DAT", "C:\\G\\c.dat")); },
       {{"g/", ""}, {"g/a.dat", "A"}}},
      {"a rename followed by its folder's sync stays",
       {{"g/", ""}, {"g/a.dat", "A"}, {"g/b.dat", "B"}},
       [] {
         Folder g = folder("C:\\G");
         must(g.rename("a.dat", "b.dat"));
         must(g.sync_names());
       },
       {{"g/", ""}, {"g/b.dat", "A"}}},
      {"a removal its folder did not sync is undone",
       {{"g/", ""}, {"g/a.dat", "A"}},
       [] { must(host().remove("C:\\G\\a.dat")); },
       {{"g/", ""}, {"g/a.dat", "A"}}},
      {"a removal followed by its folder's sync stays",
       {{"g/", ""}, {"g/a.dat", "A"}, {"g/b.dat", "B"}},
       [] {
         Folder g = folder("C:\\G");
         must(g.remove("a.dat"));
         must(g.sync_names());
       },
       {{"g/", ""}, {"g/b.dat", "B"}}},
      // The removed file's inode number goes to the next new file at once
      // on ext4: the durable record of the old one must not take its bytes.
      {"a removed file keeps its bytes when a new file is synced after it",
       {{"g/", ""}, {"g/a.dat", "A"}},
       [] {
         must(host().remove("C:\\G\\a.dat"));
         File f = make("C:\\G\\c.dat");
         put(f, "C");
         must(f.sync());
       },
       {{"g/", ""}, {"g/a.dat", "A"}}},
      {"an overwrite of a file that was there is undone until it is synced",
       {{"g/", ""}, {"g/a.dat", "old bytes"}},
       [] {
         File f;
         must(host().open("C:\\G\\a.dat", kOpenWrite | kOpenTruncate, &f));
         put(f, "new");
       },
       {{"g/", ""}, {"g/a.dat", "old bytes"}}},
      {"a folder made without its parent's sync is gone with what it holds",
       group,
       [] {
         must(host().make_dir("C:\\G\\SUB"));
         File f = make("C:\\G\\SUB\\a.dat");
         put(f, "x");
         must(f.sync());
         must(folder("C:\\G\\SUB").sync_names());
       },
       group},
      {"a folder its parent synced holds only the names it synced itself",
       group,
       [] {
         must(host().make_dir("C:\\G\\SUB"));
         must(folder("C:\\G").sync_names());
         File f = make("C:\\G\\SUB\\a.dat");
         put(f, "x");
         must(f.sync());
       },
       {{"g/", ""}, {"g/SUB/", ""}}},
      {"a folder removal its parent did not sync is undone",
       {{"g/", ""}, {"g/sub/", ""}},
       [] { must(host().remove_dir("C:\\G\\SUB")); },
       {{"g/", ""}, {"g/sub/", ""}}},
      {"syncfs makes everything durable",
       {{"g/", ""}, {"g/gone.dat", "G"}},
       [] {
         Folder g = folder("C:\\G");
         File f = make_in(g, "a.dat");
         put(f, "all of it");
         must(host().make_dir("C:\\G\\SUB"));
         File s = make("C:\\G\\SUB\\b.dat");
         put(s, "b");
         must(g.remove("gone.dat"));
         must(g.sync());
         put(f, " and more");
       },
       {{"g/", ""}, {"g/a.dat", "all of it"}, {"g/SUB/", ""}, {"g/SUB/b.dat", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_.root());
    fs::create_directories(drive_.root());
    put_tree(drive_.root(), c.before);
    EXPECT_EQ(run_and_cut([&](PowerCutHost&) { c.script(); }), 0);
    EXPECT_EQ(tree_of(drive_.root()), c.after);
  }
}

TEST_F(PowerCut, TheModeAtTheLastSyncComesBack) {
  put_tree(drive_.root(), {{"g/", ""}, {"g/lock.dat", "L"}});
  ::chmod(drive_.path("g/lock.dat").c_str(), 0444);
  ASSERT_EQ(run_and_cut([](PowerCutHost&) {
              must(host().set_attributes("C:\\G\\lock.dat", kAttrArchive));
              File f = make("C:\\G\\new.dat");
              must(f.set_attributes(kAttrReadOnly | kAttrHidden));
              must(f.sync());
              must(folder("C:\\G").sync_names());
            }),
            0);
  EXPECT_EQ(testing::host_file_mode(drive_.path("g/lock.dat")), 0444);
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\G\\new.dat", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrReadOnly | kAttrHidden);
}

TEST_F(PowerCut, ThePowerGoesAtTheChosenCall) {
  struct Point {
    int64_t call;
    const char* what;
    const char* bytes;  // of the file afterwards
  };
  // After the cut is set: write (1), sync (2), write (3), close (4).
  for (const Point& p : {Point{1, "write", ""}, Point{2, "sync", ""}, Point{3, "write", "one"},
                         Point{4, "close", "one"}}) {
    SCOPED_TRACE(p.call);
    fs::remove_all(drive_.root());
    put_tree(drive_.root(), {{"g/", ""}});
    const int status = run_and_cut([&](PowerCutHost& cutting) {
      Folder g = folder("C:\\G");
      File f = make_in(g, "a.dat");
      must(g.sync_names());
      cutting.cut_at_call(p.call);
      put(f, "one");
      must(f.sync());
      put(f, "two");
    });
    EXPECT_EQ(status, 99);
    const std::optional<CutPoint> cut = read_cut_point(shadow_);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->call, p.call);
    EXPECT_EQ(cut->what, p.what);
    EXPECT_FALSE(cut->torn);
    EXPECT_EQ(tree_of(drive_.root()), (Tree{{"g/", ""}, {"g/a.dat", p.bytes}}));
  }
}

TEST_F(PowerCut, ATornWriteLandsInPart) {
  struct TornCase {
    const char* name;
    PowerCutHost::Tear tear;
    std::optional<size_t> prefix;
    bool restore;
    const char* bytes;
  };
  // The file held "AAAAAAAA" at its last sync; "CC" was written after it;
  // the torn write puts "BBBBBBBB" over all of it.
  const TornCase cases[] = {
      {"lost: the bytes of the last sync", PowerCutHost::Tear::lost, std::nullopt, true, "AAAAAAAA"},
      {"landed: the file as the half left it", PowerCutHost::Tear::landed, std::nullopt, true, "BBBBCCAA"},
      {"landed, three bytes", PowerCutHost::Tear::landed, 3, true, "BBBACCAA"},
      {"killed: what the half left, nothing restored", PowerCutHost::Tear::landed, std::nullopt, false, "BBBBCCAA"},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_.root());
    put_tree(drive_.root(), {{"g/", ""}, {"g/a.dat", "AAAAAAAA"}});
    const int status = run_and_cut(
        [&](PowerCutHost& cutting) {
          File f = open_rw("C:\\G\\a.dat");
          put_at(f, 4, "CC");
          if (c.prefix) cutting.set_torn_prefix(*c.prefix);
          cutting.cut_at_call(1, c.tear);
          put_at(f, 0, "BBBBBBBB");
        },
        c.restore);
    EXPECT_EQ(status, 99);
    const std::optional<CutPoint> cut = read_cut_point(shadow_);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->what, "write_at");
    EXPECT_TRUE(cut->torn);
    EXPECT_EQ(tree_of(drive_.root()), (Tree{{"g/", ""}, {"g/a.dat", c.bytes}}));
  }
}

TEST_F(PowerCut, ATornCopyLandsInPart) {
  put_tree(drive_.root(), {{"g/", ""}, {"g/from.dat", "12345678"}, {"g/to.dat", "........"}});
  ASSERT_EQ(run_and_cut([](PowerCutHost& cutting) {
              File from = open_rw("C:\\G\\from.dat");
              File to = open_rw("C:\\G\\to.dat");
              cutting.cut_at_call(1, PowerCutHost::Tear::landed);
              static_cast<void>(from.copy_range_to(to, 0, 0, 8));
            }),
            99);
  EXPECT_EQ(testing::read_host_file(drive_.path("g/to.dat")), std::vector<uint8_t>({'1', '2', '3', '4', '.', '.', '.', '.'}));
}

// Of the writes made since a file's last sync, the rule chooses which reach
// its durable bytes, when the power goes and when the writes are landed
// without a cut.
TEST_F(PowerCut, UnsyncedWritesLandAsTheRuleChooses) {
  using Unsynced = PowerCutHost::Unsynced;
  using namespace std::string_literals;
  struct UnsyncedCase {
    const char* name;
    Unsynced rule;
    bool cut;      // the power goes at the end (else the writes are landed)
    std::string a;  // a.dat afterwards: held "AAAAAAAA" at its last sync
    std::string b;  // b.dat afterwards: made, its name synced, never synced
    std::string c;  // c.dat afterwards: held "12345678" at its last sync
  };
  // After the last sync: a.dat gets "BB" at 0, "CC" at 4, then "DD" at 10
  // (past its end); b.dat gets "one", then "two" (sequential writes). Then
  // a.dat is synced again and written "E" at 1. c.dat is cut to 4 bytes,
  // then gets "X" at 6.
  const UnsyncedCase cases[] = {
      {"lost: the bytes of the last sync", Unsynced::lost, true, "BBAACCAA\0\0DD"s, "", "12345678"},
      {"only the last write of each file", Unsynced::last_landed, true, "BEAACCAA\0\0DD"s, "\0\0\0two"s, "123456X8"},
      {"all but the last of each file", Unsynced::all_but_last, true, "BBAACCAA\0\0DD"s, "one", "1234"},
      {"landed without a cut", Unsynced::last_landed, false, "BEAACCAA\0\0DD"s, "\0\0\0two"s, "123456X8"},
  };
  for (const UnsyncedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_.root());
    put_tree(drive_.root(), {{"g/", ""}, {"g/a.dat", "AAAAAAAA"}, {"g/c.dat", "12345678"}});
    const int status = run_and_cut([&](PowerCutHost& cutting) {
      cutting.set_unsynced(c.rule);
      Folder g = folder("C:\\G");
      File b = make_in(g, "b.dat");
      must(g.sync_names());
      File a = open_rw("C:\\G\\a.dat");
      put_at(a, 0, "BB");
      put_at(a, 4, "CC");
      put_at(a, 10, "DD");
      must(a.sync());
      put_at(a, 1, "E");
      put(b, "one");
      put(b, "two");
      File cf = open_rw("C:\\G\\c.dat");
      must(cf.truncate(4));
      put_at(cf, 6, "X");
      if (c.cut) {
        cutting.cut_at_call(1);
        static_cast<void>(a.length());
      }
      cutting.land_unsynced();
    });
    EXPECT_EQ(status, c.cut ? 99 : 0);
    EXPECT_EQ(tree_of(drive_.root()), (Tree{{"g/", ""}, {"g/a.dat", c.a}, {"g/b.dat", c.b}, {"g/c.dat", c.c}}));
  }
}

// With names that land at once, each name made, renamed or removed is
// durable as soon as the call returns; a file's bytes still only at its sync.
TEST_F(PowerCut, NamesLandAtOnceWhenTold) {
  struct NamesCase {
    const char* name;
    bool at_once;
    Tree after;
  };
  // a.dat (synced "old") is replaced by new.tmp renamed over it before
  // new.tmp was synced; gone.dat is removed; MADE/ is made with m.dat in it,
  // written and synced.
  const NamesCase cases[] = {
      {"names at their folder's sync only", false,
       {{"g/", ""}, {"g/a.dat", "old"}, {"g/gone.dat", "gone"}}},
      {"names at once", true, {{"g/", ""}, {"g/a.dat", ""}, {"g/MADE/", ""}, {"g/MADE/m.dat", "m"}}},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_.root());
    put_tree(drive_.root(), {{"g/", ""}, {"g/a.dat", "old"}, {"g/gone.dat", "gone"}});
    EXPECT_EQ(run_and_cut([&](PowerCutHost& cutting) {
                cutting.set_names_land_at_once(c.at_once);
                File f = make("C:\\G\\new.tmp");
                put(f, "new");
                must(f.close());
                must(host().rename("C:\\G\\new.tmp", "C:\\G\\a.dat"));
                must(host().remove("C:\\G\\gone.dat"));
                must(host().make_dir("C:\\G\\MADE"));
                Folder made = folder("C:\\G\\MADE");
                File m = make_in(made, "m.dat");
                put(m, "m");
                must(m.sync());
              }),
              0);
    EXPECT_EQ(tree_of(drive_.root()), c.after);
  }
}

// The same calls as FaultyHost counts, one step at a time: call n of a
// power sweep is call n of a crash sweep.
TEST_F(PowerCut, CountsCallsAsTheFaultyHostDoes) {
  const std::vector<std::function<void()>> steps = {
      [] { must(host().make_dir("C:\\G")); },
      [] {
        FileInfo info;
        must(host().stat("C:\\G", &info));
      },
      [] {
        File f = make("C:\\G\\a.dat");
        put(f, "abcdef");
        put_at(f, 6, "gh");
        char b[4];
        must(f.read_at(0, b, 4) == 4);
        must(f.seek(0) == 0);
        must(f.read(b, 2) == 2);
        must(f.tell() == 2);
        must(f.length() == 8);
        must(f.truncate(7));
        must(f.sync());
        must(f.sync_data());
        must(f.checkpoint());
        must(f.set_attributes(kAttrArchive));
        File g = make("C:\\G\\b.dat");
        must(f.copy_range_to(g, 0, 0, 7) != -1);
        must(g.close());
      },
      [] {
        Folder g = folder("C:\\G");
        std::vector<FolderEntry> entries;
        must(g.list(&entries));
        FileInfo info;
        must(g.stat("a.dat", &info));
        File c = make_in(g, "c.dat");
        must(c.close());
        must(g.rename("c.dat", "d.dat"));
        must(g.rename_new("d.dat", "e.dat"));
        must(g.set_attributes("e.dat", kAttrArchive));
        must(g.remove("e.dat"));
        must(g.sync_names());
        must(g.sync());
      },
      [] {
        must(host().set_attributes("C:\\G\\a.dat", kAttrArchive));
        must(host().rename("C:\\G\\b.dat", "C:\\G\\f.dat"));
        std::vector<DirEntry> found;
        must(host().find("C:\\G\\*.*", 0, &found));
        std::string name;
        must(host().unique_name("C:\\G", "tmXXXXXX", &name));
        must(host().allocate(16) != nullptr);
        must(host().remove("C:\\G\\f.dat"));
        must(host().remove("C:\\G\\a.dat"));
        must(host().remove_dir("C:\\G"));
      },
      [] {
        // Not counted by either.
        static_cast<void>(host().drive_kind('C'));
        std::string p;
        must(host().host_path("C:\\", &p));
        static_cast<void>(host().env("HOME"));
        static_cast<void>(host().local_time_text());
      },
  };
  auto counts_under = [&](auto& counting) {
    std::string counts;
    ScopedHost use(&counting);
    for (const auto& step : steps) {
      step();
      counts += std::to_string(counting.calls()) + " ";
    }
    return counts;
  };
  // The steps end the process when one fails: they run in a child, which
  // leaves the counts in a file.
  const std::string counts_file = work_.path() + "/counts";
  ASSERT_EQ(testing::in_child([&] {
              FaultyHost faulty(host());
              const std::string faulty_counts = counts_under(faulty);
              PowerCutHost power(host(), drive_.root(), shadow_);
              if (!power.ok()) return 3;
              testing::write_host_file(counts_file, faulty_counts + "\n" + counts_under(power) + "\n");
              return 0;
            }),
            0);
  const std::vector<uint8_t> bytes = testing::read_host_file(counts_file);
  const std::string text(bytes.begin(), bytes.end());
  const size_t line = text.find('\n');
  ASSERT_NE(line, std::string::npos);
  const std::string faulty_counts = text.substr(0, line);
  EXPECT_EQ(text.substr(line + 1), faulty_counts + "\n");
  // Each call of the steps once (the second step's file calls end with the
  // owners' closes; unique_name asks its own host, not the counting one).
  EXPECT_EQ(faulty_counts, "1 2 19 30 38 38 ");
}

// The sweep harness over a small change made the durable way: a new file
// written, synced and put in place, its folder synced, then reported. Every
// point leaves either nothing or the whole file, and once reported, the
// whole file; each kind of cut reaches every point.
TEST_F(PowerCut, TheSweepReachesEveryPointOfAnOperation) {
  auto durable_put = [](testing::SweepReport& report) {
    Folder g = folder("C:\\G");
    File f = make_in(g, "t.tmp");
    put(f, "first half ");
    put(f, "second half");
    must(f.sync());
    must(f.close());
    must(g.rename_new("t.tmp", "m.dat"));
    must(g.sync_names());
    report.line("m.dat");
  };
  for (const testing::CutKind kind : {testing::CutKind::power, testing::CutKind::torn_write_lost,
                                      testing::CutKind::torn_write_landed, testing::CutKind::torn_write_killed,
                                      testing::CutKind::last_write_landed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<int64_t> checked_calls;
    testing::PowerCutSweep sweep;
    sweep.tree = drive_.root();
    sweep.kind = kind;
    sweep.setup = [&] {
      fs::remove_all(drive_.root());
      put_tree(drive_.root(), {{"g/", ""}, {"g/keep.dat", "kept"}});
    };
    sweep.operation = durable_put;
    sweep.check = [&](const testing::SweepPoint& point) {
      checked_calls.push_back(point.call);
      const Tree tree = tree_of(drive_.root());
      ASSERT_EQ(tree.count("g/keep.dat"), 1u);
      EXPECT_EQ(tree.at("g/keep.dat"), "kept");
      const bool reported = point.reported == std::vector<std::string>{"m.dat"};
      if (reported || tree.count("g/m.dat")) {
        EXPECT_EQ(tree.count("g/m.dat"), 1u) << "reported and gone";
        if (tree.count("g/m.dat")) {
          EXPECT_EQ(tree.at("g/m.dat"), "first half second half");
        }
      }
      if (kind != testing::CutKind::torn_write_killed) {
        EXPECT_EQ(tree.count("g/t.tmp"), 0u) << "a name never made durable came back";
      }
    };
    const testing::SweepResult result = testing::run_power_cut_sweep(sweep);
    // open_folder, open, write, write, sync, close, rename_new, sync_names:
    // 8 points cut and one that ended.
    EXPECT_EQ(result.points, 9);
    if (kind == testing::CutKind::power || kind == testing::CutKind::last_write_landed) {
      EXPECT_EQ(checked_calls, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    } else {
      EXPECT_EQ(checked_calls, (std::vector<int64_t>{3, 4, 0}));  // the two writes, and the end
    }
  }
}

// A change that is not made durable is caught: the sweep's check sees the
// reported file empty after the cut that follows the report.
TEST_F(PowerCut, TheSweepFindsAReportedFileThatWasNotMadeDurable) {
  testing::PowerCutSweep sweep;
  sweep.tree = drive_.root();
  sweep.setup = [&] {
    fs::remove_all(drive_.root());
    put_tree(drive_.root(), {{"g/", ""}});
  };
  sweep.operation = [](testing::SweepReport& report) {
    Folder g = folder("C:\\G");
    File f = make_in(g, "m.dat");
    must(g.sync_names());
    put(f, "bytes");
    report.line("m.dat");  // too early: the bytes were never synced
  };
  std::vector<std::pair<int64_t, bool>> lost;  // call, whether m.dat was reported and empty
  sweep.check = [&](const testing::SweepPoint& point) {
    const Tree tree = tree_of(drive_.root());
    lost.emplace_back(point.call, !point.reported.empty() && tree.count("g/m.dat") && tree.at("g/m.dat").empty());
  };
  testing::run_power_cut_sweep(sweep);
  // open_folder, open, sync_names, write, close (the file's owner goes),
  // then the end: the close and the end come after the report, and there
  // the bytes are lost.
  EXPECT_EQ(lost, (std::vector<std::pair<int64_t, bool>>{
                      {1, false}, {2, false}, {3, false}, {4, false}, {5, true}, {0, true}}));
}

}  // namespace
}  // namespace zarn
