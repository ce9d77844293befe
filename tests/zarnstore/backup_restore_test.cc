// zarnstore backup and restore end to end: a round trip gives every file
// back byte for byte in each archive form, any tar reads the archive, the
// lock is honoured and waited for, a backup taken while an import runs holds
// all of it or none, damaged archives are refused leaving nothing, and a
// living group is replaced only when asked, moved aside first. What is no
// file of the store, or another name of some other file, stays out of a
// backup; an archive and a restored group give no one more access than the
// group folder did; and no member is written past what its header, its
// kind, the manifest and the store's free space allow.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drello_store.h"
#include "platform/host.h"
#include "program_runs.h"
#include "store/file_access.h"
#include "store/file_hash.h"
#include "store/group_control.h"
#include "store/group_lock.h"
#include "store/store_target.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/skips.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "zarnstore/backup_manifest.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

bool have_tar() { return run_program("/bin/sh", {"-c", "command -v tar"}).exit_status == 0; }

// The files of a host folder by name, with their bytes and permission bits.
struct HostFile {
  Bytes bytes;
  int mode = 0;
};
std::map<std::string, HostFile> folder_files(const std::string& dir) {
  std::map<std::string, HostFile> files;
  for (const std::string& name : list_host_dir(dir)) {
    const std::string path = dir + "/" + name;
    if (fs::is_symlink(path) || !fs::is_regular_file(path)) continue;
    files[name] = HostFile{read_host_file(path), host_file_mode(path)};
  }
  return files;
}

// A restored file's bytes as the backup held them: a restore adds its own
// event to the end of the group's history, and nothing else changes.
Bytes as_backed_up(const std::string& name, const Bytes& restored) {
  if (name != "history.zh" || restored.size() < 2) return restored;
  const std::string text(restored.begin(), restored.end());
  const size_t cut = text.rfind('\n', text.size() - 2);
  const size_t start = cut == std::string::npos ? 0 : cut + 1;
  EXPECT_NE(text.find("\trestore\t", start), std::string::npos) << text.substr(start);
  return Bytes(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(start));
}

// A member of an archive written by hand, to make the archives that a
// backup never is.
struct Member {
  enum Kind { file, symlink, folder };
  Member(std::string n, Bytes b, Kind k = file, std::string t = "")
      : name(std::move(n)), bytes(std::move(b)), kind(k), target(std::move(t)) {}
  std::string name;
  Bytes bytes;
  Kind kind;
  std::string target;  // of a symlink
};

void write_archive(const std::string& path, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_pax_restricted(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.kind == Member::folder ? 0775 : 0765);
    if (m.kind == Member::symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.target.c_str());
      archive_entry_set_size(e, 0);
    } else if (m.kind == Member::folder) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
    if (!m.bytes.empty()) {
      ASSERT_EQ(archive_write_data(a, m.bytes.data(), m.bytes.size()), static_cast<la_ssize_t>(m.bytes.size()));
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// The manifest member of `files` (name and bytes), as backups wrote it when
// it was their last member.
Member manifest_of(const std::vector<Member>& files) {
  Manifest manifest;
  manifest.version = 1;
  manifest.group = "C:GRP1";
  manifest.taken = "20260101T000000Z";
  for (const Member& f : files)
    manifest.files.push_back(ManifestFile{f.name, static_cast<int64_t>(f.bytes.size()), hash_bytes(f.bytes.data(), f.bytes.size())});
  const std::string text = manifest_text(manifest);
  return Member{kManifestName, Bytes(text.begin(), text.end())};
}

// Where the bytes of the member `name` begin in a plain tar archive (after
// its header); 0 when no header names it.
size_t member_data_at(const Bytes& tar, const std::string& name) {
  for (size_t at = 0; at + 512 <= tar.size(); at += 512)
    if (std::memcmp(tar.data() + at, name.c_str(), name.size() + 1) == 0 && std::memcmp(tar.data() + at + 257, "ustar", 5) == 0)
      return at + 512;
  return 0;
}

class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_standard_group(dir_.path()));
    grp1_ = tree_.group_dir("GRP1");
  }
  std::string archive(const std::string& name) const { return dir_.path() + "/" + name; }
  // The store's groups folder holds exactly these names.
  void expect_store_names(const std::vector<std::string>& names) const {
    EXPECT_EQ(list_host_dir(tree_.root()), names);
  }
  // The group's files as members of a hand-made archive.
  std::vector<Member> group_members() const {
    std::vector<Member> members;
    for (const auto& [name, f] : folder_files(grp1_)) members.push_back(Member{name, f.bytes});
    return members;
  }

  TempDrive drive_;
  StoreTree tree_{drive_};
  TempDir dir_;
  std::string grp1_;
};

TEST_F(BackupRestore, EveryFileComesBackByteForByteInEachArchiveForm) {
  // Beside the store's own files: files no program of the store makes (a
  // history of someone's own, say) and what a change set aside, which a
  // backup leaves out and names.
  const char* const kLeftOut[] = {"history.log", "journal-20260101T000000Z.zjd", "qv000002.~01"};
  for (const char* name : kLeftOut) write_host_file(grp1_ + "/" + name, std::string("not the store's"));
  fs::create_symlink("/etc/passwd", grp1_ + "/qv000077.xxx");
  std::map<std::string, HostFile> want = folder_files(grp1_);
  for (const char* name : kLeftOut) want.erase(name);
  ASSERT_EQ(want.count("qv000001.r01"), 1u);  // a revision file is among them

  struct Form {
    const char* file;
    const char* group;
  };
  const Form kForms[] = {{"g.tar", "c:r1"}, {"g.tar.gz", "c:r2"}, {"g.tar.zst", "c:r3"}, {"g.tgz", "c:r4"}};
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.file);
    ProgramRun backup = run_zarnstore({"backup", "c:grp1", archive(form.file)});
    ASSERT_EQ(backup.exit_status, 0) << backup.err;
    EXPECT_EQ(backup.out.rfind("backed up C:GRP1 into " + archive(form.file) + ": " + std::to_string(want.size()) +
                                   " files, ",
                               0),
              0u)
        << backup.out;
    EXPECT_NE(backup.err.find("not backed up: qv000077.xxx in C:GRP1 is a symbolic link"), std::string::npos)
        << backup.err;
    for (const char* name : kLeftOut)
      EXPECT_NE(backup.err.find(std::string("not backed up: ") + name + " in C:GRP1 is no file the store lists"),
                std::string::npos)
          << backup.err;
    ProgramRun restore = run_zarnstore({"restore", archive(form.file), form.group});
    ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("check: OK\n"), std::string::npos) << restore.out;
    const std::string restored = tree_.group_dir(std::string(form.group).substr(2));
    const std::map<std::string, HostFile> got = folder_files(restored);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, f] : want) {
      SCOPED_TRACE(name);
      ASSERT_EQ(got.count(name), 1u);
      EXPECT_EQ(as_backed_up(name, got.at(name).bytes), f.bytes);
      EXPECT_EQ(got.at(name).mode, f.mode);  // the attributes too
    }
    EXPECT_FALSE(fs::exists(restored + "/qv000077.xxx"));
    EXPECT_NE(run_zarnstore({"models", std::string(form.group) + ",smith"}).out.find("BOLT"), std::string::npos);
  }
  // Compressed as the names say: the bytes begin with gzip's and zstd's marks.
  EXPECT_EQ(read_host_file(archive("g.tar.gz"))[0], 0x1f);
  EXPECT_EQ(read_host_file(archive("g.tar.zst"))[0], 0x28);
  EXPECT_EQ(read_host_file(archive("g.tar"))[257], 'u');  // "ustar" at 257 of the first header
}

TEST_F(BackupRestore, StandardOutputAndInputCarryTheArchive) {
  ProgramRun backup = run_zarnstore({"backup", "c:grp1", "-"});
  ASSERT_EQ(backup.exit_status, 0) << backup.err;
  EXPECT_NE(backup.err.find("backed up C:GRP1 into standard output"), std::string::npos) << backup.err;
  ASSERT_GT(backup.out.size(), 1024u);
  ProgramRun restore = run_program(std::string(ZARN_BUILD_DIR) + "/zarnstore", {"restore", "-", "c:grp2"}, {}, backup.out);
  ASSERT_EQ(restore.exit_status, 0) << restore.err;
  EXPECT_NE(restore.out.find("restored C:GRP2 from standard input"), std::string::npos) << restore.out;
  for (const auto& [name, f] : folder_files(grp1_)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(as_backed_up(name, read_host_file(tree_.group_dir("GRP2") + "/" + name)), f.bytes);
  }
}

TEST_F(BackupRestore, AnyTarListsTheManifestFirstAndTheHashesLast) {
  if (!have_tar()) ZARN_SKIP_MISSING("tar is not installed");
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", archive("g.tar")}).exit_status, 0);
  ProgramRun listed = run_program("/bin/sh", {"-c", "tar -tf \"$0\"", archive("g.tar")});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  std::string want;
  for (const auto& [name, f] : folder_files(grp1_)) want += name + "\n";
  EXPECT_EQ(listed.out, std::string(kManifestName) + "\n" + want + kHashesName + "\n");
  // The manifest names each file with its size, and the folder's access;
  // the hashes give each file's hash.
  ProgramRun manifest = run_program("/bin/sh", {"-c", "tar -xOf \"$0\" MANIFEST.zarn", archive("g.tar")});
  const Bytes bolt = read_host_file(grp1_ + "/qv000001.xxx");
  EXPECT_NE(manifest.out.find("\nfile " + std::to_string(bolt.size()) + " qv000001.xxx\n"), std::string::npos)
      << manifest.out;
  EXPECT_EQ(manifest.out.rfind("zarn backup 2\ngroup C:GRP1\ntaken ", 0), 0u) << manifest.out;
  char access[16];
  std::snprintf(access, sizeof access, "\naccess %04o\n", static_cast<unsigned>(fs::status(grp1_).permissions()) & 02777);
  EXPECT_NE(manifest.out.find(access), std::string::npos) << manifest.out;
  ProgramRun hashes = run_program("/bin/sh", {"-c", "tar -xOf \"$0\" HASHES.zarn", archive("g.tar")});
  EXPECT_NE(hashes.out.find("\nfile " + hash_hex(hash_bytes(bolt.data(), bolt.size())) + " qv000001.xxx\n"),
            std::string::npos)
      << hashes.out;
  EXPECT_EQ(hashes.out.rfind("zarn hashes 2\nmanifest " + hash_hex(hash_bytes(manifest.out.data(), manifest.out.size())) + "\n", 0), 0u)
      << hashes.out;
}

TEST_F(BackupRestore, AHeldLockEndsWithTwoAndWaitWaitsForIt) {
  const StoreTarget group = resolve_group("C", "GRP1");
  {
    HeldInOtherProcess holder([&] {
      static GroupLock lock;  // held until the other process ends
      return lock.take(group) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    ProgramRun refused = run_zarnstore({"backup", "c:grp1", archive("held.tar")});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("group C:GRP1 is locked"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(archive("held.tar")));  // nothing made
  }
  // A holder that lets go after a while: --wait takes the backup then.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    GroupLock lock;
    const char answer = lock.take(group) == Status::ok ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    ::usleep(700 * 1000);
    static_cast<void>(lock.release());
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 'n';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  const auto start = std::chrono::steady_clock::now();
  ProgramRun waited = run_zarnstore({"backup", "c:grp1", archive("waited.tar"), "--wait"}, {}, "");
  const auto waited_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(waited.exit_status, 0) << waited.err;
  EXPECT_NE(waited.err.find("waiting for it to be let go"), std::string::npos) << waited.err;
  EXPECT_GE(waited_ms, 300);
  EXPECT_TRUE(fs::exists(archive("waited.tar")));
  EXPECT_EQ(run_zarnstore({"restore", archive("waited.tar"), "c:grp2"}).exit_status, 0);
}

// Starts a program in the background, its output thrown away.
pid_t start_program(const std::string& program, const std::vector<std::string>& args) {
  PreparedProgram prepared(program, args, {});
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    prepared.exec();
  }
  return pid;
}

// The exit status of a program started so (-1 when it did not exit).
int end_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(BackupRestore, ABackupDuringAnImportHoldsAllOfItOrNone) {
  constexpr int kModels = 3000;
  TransferDesc big;
  for (int i = 0; i < kModels; ++i) big.models.push_back(headed_model("PART-" + std::to_string(i), static_cast<uint8_t>(i)));
  const std::string transfer = dir_.path() + "/big.dat";
  write_transfer_file(transfer, big);
  // A group large enough that its backup takes a while too.
  ASSERT_EQ(run_drello({"t=c:grp1,bulk", "ds=" + transfer}).exit_status, 0);
  const std::string drello = std::string(ZARN_BUILD_DIR) + "/drello";
  const std::string zarnstore = std::string(ZARN_BUILD_DIR) + "/zarnstore";
  // Which starts first, and how long before the other: the backup started
  // before the import's lock, while it runs, and the import started while
  // the backup runs (it then ends with 2, or waits for nothing).
  struct Case {
    bool import_first;
    int delay_ms;
  };
  const Case kCases[] = {{true, 0}, {true, 40}, {false, 5}, {false, 20}};
  int n = 0;
  for (const Case& c : kCases) {
    const std::string user = "NEW" + std::to_string(++n);
    SCOPED_TRACE(user + (c.import_first ? ": import first" : ": backup first"));
    const std::string file = archive("during" + std::to_string(n) + ".tar");
    const std::vector<std::string> import_args = {"t=c:grp1," + user, "ds=" + transfer};
    const std::vector<std::string> backup_args = {"backup", "c:grp1", file, "--wait"};
    const pid_t first = c.import_first ? start_program(drello, import_args) : start_program(zarnstore, backup_args);
    ASSERT_GT(first, 0);
    ::usleep(static_cast<useconds_t>(c.delay_ms) * 1000);
    const pid_t second = c.import_first ? start_program(zarnstore, backup_args) : start_program(drello, import_args);
    ASSERT_GT(second, 0);
    const int first_status = end_of(first);
    const int second_status = end_of(second);
    const int imported = c.import_first ? first_status : second_status;
    ASSERT_EQ(c.import_first ? second_status : first_status, 0) << "the backup";
    // The import ran whole, or found the group locked by the backup.
    EXPECT_TRUE(imported == 0 || imported == 2) << imported;

    const std::string restored = "r" + std::to_string(n);
    ProgramRun restore = run_zarnstore({"restore", file, "c:" + restored});
    ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("check: OK\n"), std::string::npos) << restore.out;
    EXPECT_EQ(run_zarnstore({"check", "c:" + restored}).out, "OK\n");
    // Every model of the restored group is the file its history last wrote.
    const ProgramRun verified = run_zarnstore({"verify", "c:" + restored});
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find(" ok, 0 changed, 0 damaged, 0 with no recorded hash\n"), std::string::npos)
        << verified.out;
    ProgramRun models = run_zarnstore({"models", "c:" + restored + "," + user, "--tsv"});
    size_t lines = 0;
    for (const char ch : models.out) lines += ch == '\n';
    const size_t held = lines > 0 ? lines - 1 : 0;  // the TSV's head line
    EXPECT_TRUE(held == 0 || held == static_cast<size_t>(kModels)) << held << " models of the import";
    if (imported == 2) {
      EXPECT_EQ(held, 0u);
    }
  }
}

TEST_F(BackupRestore, ADamagedArchiveIsRefusedAndLeavesNothing) {
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", archive("good.tar")}).exit_status, 0);
  const Bytes good = read_host_file(archive("good.tar"));
  const std::vector<Member> files = group_members();

  // A byte of the control file's bytes (after its header) flipped; the
  // archive cut short.
  Bytes flipped = good;
  const size_t control = member_data_at(good, "groupctl.xxx");
  ASSERT_NE(control, 0u);
  flipped[control + 40] ^= 0x01;
  write_host_file(archive("flipped.tar"), flipped);
  write_host_file(archive("cut.tar"), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  write_host_file(archive("junk.tar"), std::string("this is no archive at all, just some text\n"));

  auto with = [&](std::vector<Member> extra, bool listed) {
    std::vector<Member> members = files;
    for (Member& m : extra) members.push_back(std::move(m));
    std::vector<Member> in_manifest = listed ? members : files;
    std::erase_if(in_manifest, [](const Member& m) { return m.kind != Member::file; });
    members.push_back(manifest_of(in_manifest));
    return members;
  };
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("dotdot.tar"), with({Member{"../x", Bytes{1, 2, 3}}}, true)));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("absolute.tar"), with({Member{dir_.path() + "/y", Bytes{1}}}, true)));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("path.tar"), with({Member{"sub/qv000009.xxx", Bytes{1}}}, true)));
  ASSERT_NO_FATAL_FAILURE(write_archive(
      archive("symlink.tar"), with({Member{"qv000009.xxx", {}, Member::symlink, "/etc/passwd"}}, false)));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("folder.tar"), with({Member{"qv000009.xxx", {}, Member::folder}}, false)));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("unlisted.tar"), with({Member{"qv000009.xxx", Bytes{7}}}, false)));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("lock.tar"), with({Member{"lock.xxx", Bytes{7}}}, true)));
  {
    std::vector<Member> members = files;
    std::vector<Member> listed = files;
    listed.push_back(Member{"qv000099.xxx", Bytes(10, 1)});  // listed, missing
    members.push_back(manifest_of(listed));
    ASSERT_NO_FATAL_FAILURE(write_archive(archive("missing.tar"), members));
    std::vector<Member> unmanifested = files;
    ASSERT_NO_FATAL_FAILURE(write_archive(archive("nomanifest.tar"), unmanifested));
    std::vector<Member> after = files;
    after.insert(after.end() - 1, manifest_of(files));  // not the last member
    ASSERT_NO_FATAL_FAILURE(write_archive(archive("notlast.tar"), after));
    // The manifest gives a file's hash right and its size wrong.
    Member wrong_size = manifest_of(files);
    std::string text(wrong_size.bytes.begin(), wrong_size.bytes.end());
    const Bytes bolt = read_host_file(grp1_ + "/qv000001.xxx");
    const std::string line = " " + std::to_string(bolt.size()) + " qv000001.xxx\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), " " + std::to_string(bolt.size() + 1) + " qv000001.xxx\n");
    std::vector<Member> sized = files;
    sized.push_back(Member{kManifestName, Bytes(text.begin(), text.end())});
    ASSERT_NO_FATAL_FAILURE(write_archive(archive("sizes.tar"), sized));
  }

  struct Case {
    const char* file;
    const char* why;  // in the refusal
  };
  const Case kCases[] = {
      {"flipped.tar", "differs from the file the manifest lists"},
      {"cut.tar", "cut short"},
      {"junk.tar", ""},
      {"dotdot.tar", "the member ../x is no name of a file a backup carries"},
      {"absolute.tar", "is no name of a file a backup carries"},
      {"path.tar", "the member sub/qv000009.xxx is no name"},
      {"symlink.tar", "the member qv000009.xxx is no plain file"},
      {"folder.tar", "is no plain file"},
      {"unlisted.tar", "the member qv000009.xxx is not listed in the manifest"},
      {"lock.tar", "the member lock.xxx is no name"},
      {"missing.tar", "the manifest lists qv000099.xxx, which the archive lacks"},
      {"nomanifest.tar", "it has no manifest MANIFEST.zarn"},
      {"notlast.tar", "follows the manifest"},
      {"sizes.tar", "bytes, the manifest says"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    ProgramRun r = run_zarnstore({"restore", archive(c.file), "c:grp2"});
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_EQ(r.err.rfind("zarnstore: cannot restore " + archive(c.file) + " into C:GRP2: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; nothing was restored\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    expect_store_names({"grp1"});  // no group made, no folder left beside the groups
    EXPECT_FALSE(fs::exists(dir_.path() + "/y"));
    EXPECT_FALSE(fs::exists(tree_.root() + "/x"));
  }
  // A drive without a store keeps none either.
  TempDrive other('D');
  ProgramRun r = run_zarnstore({"restore", archive("cut.tar"), "d:grp2"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(list_host_dir(other.root()), std::vector<std::string>{});
  ProgramRun fine = run_zarnstore({"restore", archive("good.tar"), "d:grp2"});
  EXPECT_EQ(fine.exit_status, 0) << fine.err;
}

TEST_F(BackupRestore, ALivingGroupIsReplacedOnlyWhenAskedAndMovedAsideFirst) {
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", archive("g.tar")}).exit_status, 0);
  TransferDesc other;
  other.models = {headed_model("GEAR", 9)};
  ASSERT_EQ(import_with_drello(dir_.path(), "c:grp2,brown", other).exit_status, 0);
  const std::map<std::string, HostFile> before = folder_files(tree_.group_dir("GRP2"));

  ProgramRun refused = run_zarnstore({"restore", archive("g.tar"), "c:grp2"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "zarnstore: C:GRP2 exists: restore makes a new group (--replace-group moves the existing one aside first)\n");
  expect_store_names({"grp1", "grp2"});
  EXPECT_EQ(folder_files(tree_.group_dir("GRP2")).size(), before.size());

  ProgramRun replaced = run_zarnstore({"restore", archive("g.tar"), "c:grp2", "--replace-group"});
  ASSERT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_NE(replaced.out.find("check: OK\n"), std::string::npos);
  const std::vector<std::string> names = list_host_dir(tree_.root());
  ASSERT_EQ(names.size(), 3u);
  const std::string aside = names[2];
  EXPECT_EQ(aside.rfind("grp2.old-", 0), 0u) << aside;
  EXPECT_NE(replaced.out.find("moved aside as " + aside), std::string::npos) << replaced.out;
  // The old group whole beside the groups, without its lock; no program
  // takes it for a group.
  const std::map<std::string, HostFile> moved = folder_files(tree_.root() + "/" + aside);
  EXPECT_EQ(moved.size(), before.size());
  for (const auto& [name, f] : before) EXPECT_EQ(moved.at(name).bytes, f.bytes) << name;
  EXPECT_EQ(moved.count("lock.xxx"), 0u);
  EXPECT_EQ(run_zarnstore({"groups", "c:"}).out.find(".old"), std::string::npos);
  // The restored group is the backup of GRP1.
  for (const auto& [name, f] : folder_files(grp1_))
    EXPECT_EQ(as_backed_up(name, read_host_file(tree_.group_dir("GRP2") + "/" + name)), f.bytes) << name;

  // A group another program holds is not replaced.
  {
    const StoreTarget group = resolve_group("C", "GRP2");
    HeldInOtherProcess holder([&] {
      static GroupLock lock;
      return lock.take(group) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    ProgramRun held = run_zarnstore({"restore", archive("g.tar"), "c:grp2", "--replace-group"});
    EXPECT_EQ(held.exit_status, 2);
    EXPECT_NE(held.err.find("nothing was restored, and C:GRP2 is as it was"), std::string::npos) << held.err;
  }
  EXPECT_EQ(list_host_dir(tree_.root()).size(), 3u);
}

TEST_F(BackupRestore, UsageAndRefusalsOfTheCommandLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"backup", "c:grp1"}, {"backup", "c:grp1,smith", "x.tar"}, {"restore", "x.tar"}, {"restore", "x.tar", "c:"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(run_zarnstore(args).exit_status, 64);
  }
  // An existing archive file is never written over.
  write_host_file(archive("there.tar"), std::string("keep me"));
  ProgramRun r = run_zarnstore({"backup", "c:grp1", archive("there.tar")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "zarnstore: " + archive("there.tar") + " exists: a backup is written to a new file only\n");
  EXPECT_EQ(read_host_file(archive("there.tar")), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  ProgramRun missing = run_zarnstore({"backup", "c:grp9", archive("g9.tar")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_FALSE(fs::exists(archive("g9.tar")));
}

}  // namespace
}  // namespace zarn::testing

namespace zarn::testing {
namespace {

// Runs zarnstore under a creation mask (and, when given, a limit of the
// bytes any file it writes may hold, past which its writes fail).
ProgramRun run_zarnstore_with(const std::vector<std::string>& args, mode_t mask, rlim_t file_limit = RLIM_INFINITY) {
  return run_program(std::string(ZARN_BUILD_DIR) + "/zarnstore", args, {}, "", -1, [mask, file_limit] {
    ::umask(mask);
    if (file_limit == RLIM_INFINITY) return true;
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit{file_limit, file_limit};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
}

TEST_F(BackupRestore, AnArchiveAndItsRestoredGroupGiveNoMoreAccessThanTheGroupFolder) {
  struct Case {
    int folder;    // the group folder's mode
    mode_t mask;   // the creation mask of backup and restore
    int archive;   // the archive's mode
  };
  // The archive is its owner's, and readable by the folder's group where
  // that group may read the folder; never others', never anyone's to write.
  const Case kCases[] = {{02770, 022, 0640}, {02770, 002, 0640}, {0700, 002, 0600}, {0755, 022, 0640}, {02750, 0, 0640}};
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.folder) + " under " + std::to_string(c.mask));
    set_host_file_mode(grp1_, c.folder);
    const std::string file = archive("access" + std::to_string(++n) + ".tar");
    ProgramRun backup = run_zarnstore_with({"backup", "c:grp1", file}, c.mask);
    ASSERT_EQ(backup.exit_status, 0) << backup.err;
    EXPECT_EQ(host_file_mode(file), c.archive);
    // The restored group folder has the recorded bits and setgid, and no
    // restored file gives its group or others more than that folder lets
    // them have.
    const std::string group = "r" + std::to_string(n);
    ProgramRun restore = run_zarnstore_with({"restore", file, "c:" + group}, c.mask);
    ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
    const std::string restored = tree_.group_dir(group);
    EXPECT_EQ(host_file_mode(restored), c.folder);
    for (const auto& [name, f] : folder_files(restored)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(access_within_folder(static_cast<unsigned>(f.mode), static_cast<unsigned>(c.folder)),
                static_cast<unsigned>(f.mode));
      if (name != "lock.xxx" && (c.folder & 0020)) {
        EXPECT_EQ(f.mode & 0060, 0060);  // shared with the group
      }
    }
  }
  set_host_file_mode(grp1_, 0775);
}

TEST_F(BackupRestore, ABackupWithoutRecordedAccessGetsNoMoreThanTheStoreFolder) {
  // A backup of the form without the access (its manifest last), restored
  // under a mask that gives others a lot into a store folder that gives
  // them nothing.
  std::vector<Member> members = group_members();
  members.push_back(manifest_of(members));
  ASSERT_NO_FATAL_FAILURE(write_archive(archive("old.tar"), members));
  set_host_file_mode(tree_.root(), 0750);
  ProgramRun restore = run_zarnstore_with({"restore", archive("old.tar"), "c:grp2"}, 0);
  set_host_file_mode(tree_.root(), 0775);
  ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  const int mode = host_file_mode(tree_.group_dir("GRP2"));
  EXPECT_EQ(mode & 0777, 0750) << std::oct << mode;
  for (const auto& [name, f] : folder_files(tree_.group_dir("GRP2"))) EXPECT_EQ(f.mode & 0007 & ~0001, 0) << name;
}

TEST_F(BackupRestore, ARemovedGroupsHistoryKeepsTheAccessOfItsFolder) {
  ASSERT_TRUE(fs::exists(grp1_ + "/history.zh"));
  set_host_file_mode(grp1_ + "/history.zh", 0664);
  set_host_file_mode(grp1_, 02770);
  for (const char* user : {"SMITH", "JONES"}) {
    StoreLocation location = resolve_group("C", "GRP1").with_user(user).location();
    ASSERT_EQ(remove_user(location), Status::ok) << user;
  }
  ASSERT_FALSE(fs::exists(grp1_));
  std::vector<std::string> kept;
  for (const std::string& name : list_host_dir(tree_.root()))
    if (name.rfind("grp1-removed-", 0) == 0) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(host_file_mode(tree_.root() + "/" + kept[0]), 0660);  // no longer readable by others
}

TEST_F(BackupRestore, AFileWithAnotherNameIsLeftOutAndNamed) {
  // A file that is not the store's (another user's own, where one can be
  // had), given a listed model's name as a second name.
  const std::string secret = dir_.path() + "/secret";
  write_host_file(secret, std::string("THE OTHER USER'S OWN WORDS"));
  set_host_file_mode(secret, 0600);
  std::string why_not;
  if (const std::optional<OtherUser> other = other_user(&why_not)) {
    ASSERT_EQ(::chown(secret.c_str(), other->uid, other->gid), 0);
  }
  fs::remove(grp1_ + "/qv000002.xxx");
  fs::create_hard_link(secret, grp1_ + "/qv000002.xxx");

  ProgramRun backup = run_zarnstore({"backup", "c:grp1", archive("g.tar")});
  ASSERT_EQ(backup.exit_status, 0) << backup.err;
  EXPECT_NE(backup.err.find("not backed up: qv000002.xxx in C:GRP1 has 2 names (hard links)"), std::string::npos)
      << backup.err;
  const Bytes tar = read_host_file(archive("g.tar"));
  EXPECT_EQ(member_data_at(tar, "qv000002.xxx"), 0u);
  EXPECT_EQ(std::string(tar.begin(), tar.end()).find("OTHER USER'S"), std::string::npos);
  EXPECT_NE(member_data_at(tar, "qv000001.xxx"), 0u);  // the group's own files are there
}

TEST_F(BackupRestore, PlantedGigabytesAreLeftOutAndNamed) {
  // Sparse: they cost the disk nothing, and a backup that took them would
  // write 8 GiB.
  for (const char* name : {"qv000078.xxx", "junk.dat"}) {
    std::ofstream(grp1_ + "/" + name).close();
    fs::resize_file(grp1_ + "/" + name, uintmax_t{4} << 30);
  }
  const auto start = std::chrono::steady_clock::now();
  ProgramRun backup = run_zarnstore({"backup", "c:grp1", archive("g.tar")});
  ASSERT_EQ(backup.exit_status, 0) << backup.err;
  for (const char* name : {"qv000078.xxx", "junk.dat"})
    EXPECT_NE(backup.err.find(std::string("not backed up: ") + name + " in C:GRP1 is no file the store lists"),
              std::string::npos)
        << backup.err;
  EXPECT_LT(fs::file_size(archive("g.tar")), uintmax_t{1} << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A tar header of a plain file `name` of `size` bytes as ustar writes one
// (a size beyond its 11 octal digits in base 256, as GNU tar and pax
// readers take it), whatever bytes follow.
Bytes tar_header(const std::string& name, uint64_t size) {
  Bytes h(512, 0);
  std::memcpy(h.data(), name.data(), name.size());
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  if (size < (uint64_t{1} << 33)) {
    std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo", static_cast<unsigned long long>(size));
  } else {
    h[124] = 0x80;
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<uint8_t>(size >> (8 * i));
  }
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const uint8_t b : h) sum += b;
  std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
  return h;
}

// A member whose header says `size` bytes, followed by `present` bytes.
void add_member(Bytes* tar, const std::string& name, uint64_t size, const Bytes& present) {
  const Bytes h = tar_header(name, size);
  tar->insert(tar->end(), h.begin(), h.end());
  tar->insert(tar->end(), present.begin(), present.end());
  tar->resize((tar->size() + 511) / 512 * 512, 0);
}

// The bytes, gzip-compressed, in a file.
void write_gzipped(const std::string& path, const Bytes& bytes) {
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_raw(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_add_filter_gzip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
  ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
  archive_entry_free(e);
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

std::string first_manifest(const std::vector<std::pair<std::string, int64_t>>& files) {
  std::string text = "zarn backup 2\ngroup C:GRP1\ntaken 20260101T000000Z\naccess 2770\n";
  for (const auto& [name, size] : files) text += "file " + std::to_string(size) + " " + name + "\n";
  return text + "end " + std::to_string(files.size()) + "\n";
}

TEST_F(BackupRestore, AMemberIsRefusedBeforeItIsWrittenWhenItCannotBeWhatItSays) {
  // Each archive a few KiB of gzip holding 32 MiB of zeros under a header
  // that says as much or more; the restore runs where no file it writes may
  // pass 1 MiB, so that one that began to write the member fails otherwise.
  const Bytes zeros(32u << 20, 0);
  struct Case {
    const char* file;
    std::string manifest;  // first, when not empty
    const char* name;
    uint64_t size;
    const char* why;
  };
  std::vector<std::pair<std::string, int64_t>> huge;
  for (int i = 1; i <= 1000; ++i) huge.emplace_back("qv" + std::to_string(100000 + i) + ".xxx", int64_t{60} << 30);
  const Case kCases[] = {
      {"model.tgz", "", "qv000009.xxx", uint64_t{1} << 40, "more than a file of its kind can"},
      {"index.tgz", "", "smith00.xxx", zeros.size(), "more than a file of its kind can (1048576)"},
      {"listed.tgz", first_manifest({{"qv000009.xxx", 10}}), "qv000009.xxx", zeros.size(), "the manifest says 10"},
      {"unlisted.tgz", first_manifest({{"qv000009.xxx", 10}}), "qv000008.xxx", zeros.size(),
       "the member qv000008.xxx is not listed in the manifest"},
      {"disk.tgz", first_manifest(huge), "qv100001.xxx", uint64_t{60} << 30, "and the store's disk has"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Bytes tar;
    if (!c.manifest.empty()) add_member(&tar, kManifestName, c.manifest.size(), Bytes(c.manifest.begin(), c.manifest.end()));
    add_member(&tar, c.name, c.size, zeros);
    ASSERT_NO_FATAL_FAILURE(write_gzipped(archive(c.file), tar));
    EXPECT_LT(fs::file_size(archive(c.file)), uintmax_t{1} << 20);
    ProgramRun r = run_zarnstore_with({"restore", archive(c.file), "c:grp2"}, 022, rlim_t{1} << 20);
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; nothing was restored\n"), std::string::npos) << r.err;
    expect_store_names({"grp1"});
  }
}

}  // namespace
}  // namespace zarn::testing

namespace zarn::testing {
namespace {

TEST_F(BackupRestore, TheAsideLockIsLetGoInTheFolderMovedAsideNotWhereItsNameNowPoints) {
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", archive("g.tar")}).exit_status, 0);
  TransferDesc other;
  other.models = {headed_model("GEAR", 9)};
  ASSERT_EQ(import_with_drello(dir_.path(), "c:grp2,brown", other).exit_status, 0);
  // Someone who may write the store folder swaps the group moved aside for
  // a link to a folder of theirs choosing, as soon as it appears.
  const std::string victim = dir_.path() + "/victim";
  fs::create_directory(victim);
  write_host_file(victim + "/lock.xxx", std::string("not the store's"));
  const std::string root = tree_.root();
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, root.c_str(), IN_MOVED_TO), 0);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(watch, events, sizeof events);
      if (n <= 0) ::_exit(1);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        if (e->len > 0 && std::strncmp(e->name, "grp2.old-", 9) == 0) {
          const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
          const bool swapped = ::renameat(dir, e->name, dir, "stolen") == 0 && ::symlinkat(victim.c_str(), dir, e->name) == 0;
          ::_exit(swapped ? 0 : 2);
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }
  ::close(watch);
  ProgramRun replaced = run_zarnstore({"restore", archive("g.tar"), "c:grp2", "--replace-group"});
  int status = 0;
  ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_TRUE(fs::exists(victim + "/lock.xxx"));
  EXPECT_TRUE(fs::exists(tree_.group_dir("GRP2") + "/qv000001.xxx"));
  // The group moved aside, wherever it went then, no longer holds its lock.
  EXPECT_TRUE(fs::exists(root + "/stolen/brown00.xxx"));
  EXPECT_FALSE(fs::exists(root + "/stolen/lock.xxx"));
}

}  // namespace
}  // namespace zarn::testing
