// DRELLO's program entry: the run's output is made here and lives until the
// program ends.
#include "front/driver.h"
#include "platform/host.h"
#include "report/output.h"

int main(int argc, char** argv) {
  zarn::Output out;
  const int status = zarn::drello_main(argc, argv, out);
  out.finish_message_file();
  // A successful run closes its console window; after an error the window
  // stays open so that its messages can be read.
  if (status == 0) zarn::host().request_quit(0);
  return status;
}
