/*
 * Builds one small group in two ways. Either transfer files are written and handed to drello,
 * which makes the store itself, or the control, index and model files are put in place one by one
 * without running it. Both ways give the same users, model names and keys, so a change to one has
 * to be made in the other.
 */
#include "drello_store.h"

namespace zarn::testing {

ProgramRun import_with_drello(const std::string& folder, const std::string& target, const TransferDesc& desc,
                              const Environment& env) {
  // The count runs on across calls, so a second import into the same folder writes import2.dat and
  // leaves import1.dat alone.
  static int files = 0;
  const std::string path = folder + "/import" + std::to_string(++files) + ".dat";
  write_transfer_file(path, desc);
  return run_drello({"t=" + target, "ds=" + path}, env);
}

bool make_standard_group(const std::string& folder, const Environment& env) {
  TransferDesc smith;
  smith.models = {headed_model("BOLT", 1, {RevisionDesc{1, Bytes(40, 0x5A)}}), headed_model("NUT", 2),
                  headed_model("WASHER", 3)};
  TransferDesc jones;
  jones.models = {headed_model("PLATE", 4)};
  // SMITH goes first to become user 00; && skips JONES when that import fails.
  return import_with_drello(folder, "c:grp1,smith", smith, env).exit_status == 0 &&
         import_with_drello(folder, "c:grp1,jones", jones, env).exit_status == 0;
}

ModelDesc image_model(const std::string& name, const std::string& key, const std::string& owner) {
  ModelDesc m;
  m.name = name;
  m.key = key;
  m.owner = owner;
  return m;
}

void build_standard_group_files(const StoreTree& tree) {
  const std::string g = "GRP1";
  tree.put_control(g, control_file_with_users({"SMITH", "JONES"}));
  tree.put_index(g, "SMITH", linked_index_bytes(0, {"BOLT", "NUT", "WASHER"}));
  // The first argument is the user's number, which also begins the user's keys: 1 goes with
  // 010001.
  tree.put_index(g, "JONES", linked_index_bytes(1, {"PLATE"}));
  tree.put_model(g, "000001", image_model("BOLT", "000001", "SMITH"));
  tree.put_model(g, "000002", image_model("NUT", "000002", "SMITH"));
  tree.put_model(g, "000003", image_model("WASHER", "000003", "SMITH"));
  tree.put_model(g, "010001", image_model("PLATE", "010001", "JONES"));
  write_host_file(tree.group_dir(g) + "/qv000001.r01", std::string("revision one"));
}

}  // namespace zarn::testing
