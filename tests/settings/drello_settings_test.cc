// DRELLO run as a user runs it, with a zarn.ini in its current folder that
// lays out the drawing identifier in three fields.
#include <gtest/gtest.h>

#include <string>

#include "settings_test_env.h"
#include "support/run_program.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::ModelDesc;
using testing::ProgramRun;
using testing::SettingsTestEnv;
using testing::TransferKind;
using testing::TransferDesc;

const char* const kThreeFields =
    "; three fields of the drawing identifier\r\n"
    "[qv_defaults]\r\n"
    "drawing_id_fields=\"AA,4,BB,6,CC,10\"\r\n"
    "drawing_id_set_field=CC\r\n";

void write_parts_file(SettingsTestEnv& env) {
  TransferDesc desc;
  desc.kind = TransferKind::v1r5;
  const char* names[] = {"A1  B2    C3", "A1  B2    D4", "X9  B2    C3"};
  uint8_t seed = 1;
  for (const char* name : names) {
    ModelDesc m;
    m.name = name;
    m.seed = seed++;
    desc.models.push_back(m);
  }
  testing::write_transfer_file(env.drive_c().path("parts.dat"), desc);
}

ProgramRun run_drello() {
  return testing::run_program(ZARN_BUILD_DIR "/drello", {"t=c:grp1,smith", "ds=c:\\parts.dat", "dw=a1,b2,*"});
}

TEST(DrelloSettings, ThreeDrawingIdFieldsShapePatternAndNames) {
  SettingsTestEnv env;
  write_parts_file(env);
  testing::write_host_file(env.current_ini(), std::string(kThreeFields));
  ProgramRun run = run_drello();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // The pattern A1,B2,* takes the first two fields and any third; names are
  // shown field by field.
  EXPECT_EQ(run.out,
            "WRITING MODEL(S) TO: GRP1, SMITH \n"
            " A1  ,B2    ,C3         SUCCESS.\n"
            " A1  ,B2    ,D4         SUCCESS.\n");
  EXPECT_EQ(run.err, "");
}

TEST(DrelloSettings, WithoutTheFileTheDefaultFieldsApply) {
  SettingsTestEnv env;
  write_parts_file(env);
  // PN,FN takes no third field: the pattern is refused and every model is
  // selected, shown as PN and FN.
  ProgramRun run = run_drello();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "WRITING MODEL(S) TO: GRP1, SMITH \n"
            " A1  B2    C3    ,     SUCCESS.\n"
            " A1  B2    D4    ,     SUCCESS.\n"
            " X9  B2    C3    ,     SUCCESS.\n");
}

}  // namespace
}  // namespace zarn
